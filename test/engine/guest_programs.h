#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small System/370 programs in the forms that a machine can load. Their assembler source may use:
//
//   io DEVICE,ccws                 runs a channel program to its end, leaving the CSW at 64
//   await DEVICE                   waits for the device's next interruption, likewise
//   stop code                      loads a disabled wait PSW; 0xfff powers the machine off
//   ccw command,data,flags,count   with the flags CC and SLI
//
// The devices are CONSOLE (009), PUNCH (00b), READER (00c), PRINTER (00e) and DISPLAY (0c0).
namespace tormel::test {

// An assembler statement that defines the text in EBCDIC.
std::string Text(std::string_view text);

// Storage from address 0, for the machine's ipl-record.
std::string IplRecord(std::string_view source);

// Cards for the reader.
std::string IplDeck(std::string_view source, uint32_t psw_first_word = 0);

// A plain CKD volume of two cylinders whose R1 on cylinder 0, head 0, loads the program from R2.
inline constexpr uint32_t kVolumeTrackSize = 8192;
std::string IplVolume(std::string_view source, uint8_t device_type = 0x90);

// A guest that asks for a name on the console, greets it there and on the printer, waits for one
// more line from the operator, says goodbye and stops in a disabled wait with code 0xccc.
std::string NameGuest();

// An AWS tape whose first block is the IPL record and whose second is the program.
std::string IplTape(std::string_view source);

}  // namespace tormel::test
