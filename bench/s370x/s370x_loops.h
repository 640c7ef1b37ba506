/*
 * Supplies assembler loops as strings for the benchmarks, whose iteration count goes in register 1
 * for the closing bct to count down.
 */
#pragma once

// The System/370 loops that bench/s390x measures again as the reference of its own.
namespace tormel::engine::s370x {

// A count of 0 would wrap on the first bct and loop 2^32 times.
inline constexpr const char* kTightLoop = "loop: ar 2,3; bct 1,loop";

// Adding 3 flips the low bit of total, so passes alternate: 3 branches to odd, 6 falls through to
// mvc. Masking register 4 with 15 keeps ic within the 16 bytes of text.
inline constexpr const char* kMixedLoop = R"(
      loop:  l 2,total; a 2,step; st 2,total; la 4,1(4); n 4,index; ic 5,text(4)
             tm total+3,1; bo odd
             mvc line(16),text; b joined
      odd:   clc line(16),text; be joined; mvi line,0x40
      joined: bal 14,book; bct 1,loop
             svc 0
      book:  stm 2,6,save; ap sum(8),price(3); cp sum(8),price(3); lm 2,6,save; br 14
             .balign 8
      sum:   .quad 0x0C
      total: .long 0
      step:  .long 3
      index: .long 15
      save:  .fill 5,4
      price: .byte 0x01,0x99,0x5C
      text:  .fill 16,1,0xC1
      line:  .fill 16,1,0x40)";

}  // namespace tormel::engine::s370x
