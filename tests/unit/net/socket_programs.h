// The user program socket_programs.S includes, as bytes of the image.
#pragma once

extern "C" {
extern const char sockets_program_high_begin[], sockets_program_high_end[];
}
