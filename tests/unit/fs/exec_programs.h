// The user programs exec_programs.S includes, as bytes of the image.
#pragma once

extern "C" {
extern const char exec_program_high_begin[], exec_program_high_end[];
}
