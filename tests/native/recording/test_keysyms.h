#pragma once

#include <cstdint>

// X keysyms of the keys the key log tests press.
namespace tovrenic::recording::keysyms {

constexpr uint32_t kReturn = 0xff0d;
constexpr uint32_t kKeypadEnter = 0xff8d;
constexpr uint32_t kTab = 0xff09;
constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kF4 = 0xffc1;
constexpr uint32_t kInsert = 0xff63;
constexpr uint32_t kKeypadEnd = 0xff9c;
constexpr uint32_t kControlL = 0xffe3;
constexpr uint32_t kShiftL = 0xffe1;
constexpr uint32_t kCapsLock = 0xffe5;
constexpr uint32_t kNumLock = 0xff7f;

}
