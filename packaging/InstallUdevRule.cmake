# Part of the install script: writes the udev rule naming its helper under the prefix of
# this install, and installs it. Set before: DUET_UDEV_RULE_TEMPLATE (the rule with
# @DUET_UDEV_HELPER@ left in), DUET_UDEV_RULE_OUTPUT (where to write it first) and
# DUET_UDEV_HELPER_IN_PREFIX (the helper's path under the prefix).
set(helper "${CMAKE_INSTALL_PREFIX}/${DUET_UDEV_HELPER_IN_PREFIX}")
# udev splits a program's line at spaces and expands % and $ in it; a relative path would
# be looked for in udev's own folder.
if(NOT IS_ABSOLUTE "${helper}" OR helper MATCHES "[ \t\"'%$\\\\]")
  message(FATAL_ERROR "The udev rule cannot run its helper from \"${helper}\": install under "
                      "an absolute prefix without spaces, quotes, backslashes, % or $.")
endif()
file(READ "${DUET_UDEV_RULE_TEMPLATE}" rule)
string(REPLACE "@DUET_UDEV_HELPER@" "${helper}" rule "${rule}")
file(WRITE "${DUET_UDEV_RULE_OUTPUT}" "${rule}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d" TYPE FILE
     FILES "${DUET_UDEV_RULE_OUTPUT}")
