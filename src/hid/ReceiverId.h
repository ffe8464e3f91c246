// Parsing of receiver IDs typed by people (duetctl, the service console).
#pragma once

#include <QString>
#include <cstdint>

// Accepts a decimal number in 0..4294967295, or in -2147483648..-1 taken as its 32-bit
// two's complement. Nothing else: no blanks, no sign "+", no hexadecimal, no empty text.
// On success stores the ID and returns true; otherwise leaves `id` untouched.
bool ParseReceiverId(const QString& text, uint32_t* id);

// What ParseReceiverId accepts, and the hex form in which IDs are shown beside the decimal
// one: "0x" or "0X" and hex digits of either case, up to 0xFFFFFFFF ("0xCEFB9379").
bool ParseShownReceiverId(const QString& text, uint32_t* id);
