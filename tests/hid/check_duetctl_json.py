#!/usr/bin/python3
"""Checks lines of duetctl --json output against the schema of its objects.

    check_duetctl_json.py SCHEMA < LINES

Each line of input is a label, a tab and one line that duetctl printed. Prints one line
per problem: a line that is not one JSON object, an object that the schema refuses (with
the label and the validator's best reason), and every kind of object the schema lists that
no line was. Exits 1 when there was a problem. Needs Debian's python3-jsonschema.
"""
import json
import sys

import jsonschema


def reason(value, kinds, validator):
    """Why `value` was refused, said against the kind it claims to be (by its command and
    event) rather than as "valid under none of the choices"."""
    if isinstance(value, dict):
        # An error names the command it ended, so its "error" says what it is.
        if "error" in value and "event" not in value:
            claimed = ["error"]
        else:
            claimed = [name for name, kind in kinds.items()
                       if not any(e.absolute_path and e.absolute_path[0] in ("command", "event")
                                  for e in kind.iter_errors(value))]
        if claimed and ("command" in value or "event" in value or "error" in value):
            error = jsonschema.exceptions.best_match(kinds[claimed[0]].iter_errors(value))
            where = "/".join(str(p) for p in error.absolute_path) or "the object"
            return f"taken as {claimed[0]}, {where}: {error.message}"
    return jsonschema.exceptions.best_match(validator.iter_errors(value)).message


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    # Each kind of object on its own, to say which kinds the lines covered.
    kinds = {}
    for choice in schema["oneOf"]:
        name = choice["$ref"].rsplit("/", 1)[-1]
        kinds[name] = validator_class({"$ref": choice["$ref"], "$defs": schema["$defs"]})
    seen = set()
    problems = []
    for line in sys.stdin.read().splitlines():
        label, _, text = line.partition("\t")
        try:
            value = json.loads(text)
        except ValueError as e:
            problems.append(f"{label}: not JSON ({e}): {text}")
            continue
        if not validator.is_valid(value):
            problems.append(f"{label}: {reason(value, kinds, validator)}: {text}")
            continue
        seen.update(name for name, kind in kinds.items() if kind.is_valid(value))
    for name in kinds:
        if name not in seen:
            problems.append(f"no line was of the kind {name}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
