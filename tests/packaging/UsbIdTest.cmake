# cmake -DDUET_SOURCE_DIR=... -P UsbIdTest.cmake
# The udev rule matches idVendor as udev prints it; a cache value that is read wrongly gives
# a rule that matches nothing and a receiver the user cannot open.
include(${DUET_SOURCE_DIR}/packaging/UsbId.cmake)

set(good
  "0x1209=1209" "0X1209=1209" "0x46d=046d" "0x046D=046d" "0xABCD=abcd" "0xffff=ffff"
  "0x0000001=0001" "4617=1209" "65535=ffff" "0=0000" " 0x1209 =1209")
foreach(case IN LISTS good)
  string(REGEX MATCH "^(.*)=(.*)$" matched "${case}")
  set(value "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  duet_usb_id_hex(hex "${value}" TEST_ID)
  if(NOT hex STREQUAL expected)
    message(SEND_ERROR "\"${value}\" gave \"${hex}\", expected \"${expected}\"")
  endif()
endforeach()

# Each of these must stop the configure, with the variable's name in the message. The
# function ends the script on error, so each runs in a child cmake.
set(bad "" "zz" "0x" "0x10000" "65536" "1234567" "012" "-1" "0x12 09" "12ab")
foreach(value IN LISTS bad)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDUET_SOURCE_DIR=${DUET_SOURCE_DIR} -DVALUE=${value}
            -P ${CMAKE_CURRENT_LIST_DIR}/UsbIdOne.cmake
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(result EQUAL 0 OR NOT error MATCHES "TEST_ID is \"")
    message(SEND_ERROR "\"${value}\" was accepted or not named: ${error}")
  endif()
endforeach()
