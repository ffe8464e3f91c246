# Helper of ChangelogTest.cmake: checks one changelog, failing the way a configure would.
include(${DUET_SOURCE_DIR}/packaging/Changelog.cmake)
duet_check_changelog(${FILE} "${VERSION}" "${DATE}")
