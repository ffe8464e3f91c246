# duet_check_changelog(FILE VERSION DATE): the newest entry of the Debian changelog FILE
# must be the release being built, VERSION of duet dated DATE (YYYY-MM-DD, the metainfo's
# release date), so the package, its changelog and the software centres never tell
# different stories. Anything else stops the configure, naming what to change.
function(duet_check_changelog file version date)
  file(STRINGS ${file} lines REGEX "^(duet \\(| -- )")
  list(LENGTH lines length)
  if(length LESS 2)
    message(FATAL_ERROR "${file} holds no complete entry of duet")
  endif()
  list(GET lines 0 header)
  list(GET lines 1 trailer)
  if(NOT trailer MATCHES "^ -- ")
    message(FATAL_ERROR "${file}: the newest entry has no trailer line")
  endif()
  if(NOT header MATCHES "^duet \\(([^)]+)\\) ")
    message(FATAL_ERROR "${file}: the newest entry is not of duet")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "${file}: the newest entry is ${CMAKE_MATCH_1}, the project "
                        "${version}: write the entry of this release")
  endif()
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([01][0-9])-([0-3][0-9])$")
    message(FATAL_ERROR "the release date \"${date}\" is not YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  string(REGEX REPLACE "^0" "" month "${month}")
  if(month LESS 1 OR month GREATER 12)
    message(FATAL_ERROR "the release date \"${date}\" has no month ${month}")
  endif()
  math(EXPR month "${month} - 1")
  list(GET months ${month} month)
  string(REGEX REPLACE "^0" "" day "${day}")
  # The trailer's date is RFC 5322's, "Sat, 12 Dec 2026 12:00:00 +0000"; date -R pads
  # the day with a zero, people often do not.
  if(NOT trailer MATCHES ", 0?${day} ${month} ${year} ")
    message(FATAL_ERROR "${file}: the newest entry is not dated ${day} ${month} ${year}, "
                        "the release date ${date}")
  endif()
endfunction()
