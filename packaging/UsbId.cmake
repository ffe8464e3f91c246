# duet_usb_id_hex(OUT VALUE NAME): the four lower-case hex digits that udev shows for a
# 16-bit USB ID (idVendor, idProduct). VALUE is read the way the compiler reads the same
# cache value, "0x1209" as hex and "4617" as decimal, so the rule and the program can never
# disagree about which device is meant. Anything else stops the configure with NAME in the
# message rather than writing a rule that silently matches nothing.
function(duet_usb_id_hex out value name)
  string(STRIP "${value}" value)
  if(NOT value MATCHES "^(0[xX][0-9a-fA-F]+|[1-9][0-9]*|0)$")
    message(FATAL_ERROR "${name} is \"${value}\": expected a 16-bit USB ID such as 0x1209")
  endif()
  if(value MATCHES "^0[xX]0*([0-9a-fA-F]+)$" AND CMAKE_MATCH_1 MATCHES "^.....")
    # More than four significant hex digits: too big, and too big for math() to be trusted.
    message(FATAL_ERROR "${name} is \"${value}\": a USB ID has 16 bits (0x0000 to 0xffff)")
  endif()
  if(value MATCHES "^[0-9]+$" AND value MATCHES "^......")
    message(FATAL_ERROR "${name} is \"${value}\": a USB ID has 16 bits (0 to 65535)")
  endif()
  math(EXPR number "${value}")
  if(number GREATER 65535)
    message(FATAL_ERROR "${name} is \"${value}\": a USB ID has 16 bits (0 to 65535)")
  endif()
  math(EXPR hex "${number}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 digits)
  string(TOLOWER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS 4)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()
