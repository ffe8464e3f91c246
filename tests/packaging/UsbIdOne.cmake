# Helper of UsbIdTest.cmake: converts one VALUE, failing the way a configure would.
include(${DUET_SOURCE_DIR}/packaging/UsbId.cmake)
duet_usb_id_hex(hex "${VALUE}" TEST_ID)
message("${hex}")
