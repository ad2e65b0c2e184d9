#pragma once
// Secrets for the host's own use (tokens, nonces), from the kernel's generator.

#include <cstddef>
#include <span>
#include <string>

namespace zorv {

// The kernel's generator does not fail once the system has booted; a secret from anything weaker
// would defeat its purpose, so there is no fallback and a failure ends the process.
void fill_random(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hexadecimal digits (twice as many characters).
std::string random_hex(std::size_t bytes);

} // namespace zorv
