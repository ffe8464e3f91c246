# cmake -DDUET_SOURCE_DIR=... -DWORK=... -P ChangelogTest.cmake
# The package's changelog must begin with the release being built; a check that lets a
# stale entry through, or stops a good one, fails every release at the packager's.
cmake_policy(VERSION 3.25)
set(release "duet (1.0.0) unstable; urgency=medium\n\n  * Release.\n\n")
set(older "duet (0.9.0) unstable; urgency=low\n\n  * Earlier.\n\n")
set(trailer_prefix " -- Duet maintainers <duet@example.org>  ")
# name|version|date|trailer date|expected error, empty when the changelog is accepted
set(cases
  "today|1.0.0|2026-12-12|Sat, 12 Dec 2026 12:00:00 +0000|"
  "padded day|1.0.0|2026-01-05|Mon, 05 Jan 2026 09:00:00 +0100|"
  "unpadded day|1.0.0|2026-01-05|Mon, 5 Jan 2026 09:00:00 +0100|"
  "other version|1.1.0|2026-12-12|Sat, 12 Dec 2026 12:00:00 +0000|the newest entry is 1.0.0"
  "other day|1.0.0|2026-12-13|Sat, 12 Dec 2026 12:00:00 +0000|not dated 13 Dec 2026"
  "other month|1.0.0|2026-11-12|Sat, 12 Dec 2026 12:00:00 +0000|not dated 12 Nov 2026"
  "day not a prefix|1.0.0|2026-12-01|Sat, 12 Dec 2026 12:00:00 +0000|not dated 1 Dec 2026"
  "no month 13|1.0.0|2026-13-12|Sat, 12 Dec 2026 12:00:00 +0000|has no month"
  "date not ISO|1.0.0|12.12.2026|Sat, 12 Dec 2026 12:00:00 +0000|is not YYYY-MM-DD")
file(MAKE_DIRECTORY ${WORK})
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name version date trailer_date expected)
  math(EXPR index "${index} + 1")
  set(changelog ${WORK}/changelog-${index})
  # An older entry below, with the release's own date, must not count.
  file(WRITE ${changelog} "${release}${trailer_prefix}${trailer_date}\n\n"
                          "${older}${trailer_prefix}${date}\n")
  # The check ends the script on error, so each case runs in a child cmake.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDUET_SOURCE_DIR=${DUET_SOURCE_DIR} -DFILE=${changelog}
            -DVERSION=${version} -DDATE=${date} -P ${CMAKE_CURRENT_LIST_DIR}/ChangelogOne.cmake
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  # cmake wraps long messages.
  string(REGEX REPLACE "[ \t\n]+" " " error "${error}")
  if("${expected}" STREQUAL "" AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: rejected: ${error}")
  elseif(NOT "${expected}" STREQUAL "" AND (result EQUAL 0 OR NOT error MATCHES "${expected}"))
    message(SEND_ERROR "${name}: accepted, or not with \"${expected}\": ${error}")
  endif()
endforeach()
