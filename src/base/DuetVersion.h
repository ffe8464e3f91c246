// The version of Duet, from the build (the project's version in CMake), which every
// program reports with --version.
#pragma once

#include <cstdio>
#include <string>

inline constexpr char kDuetVersion[] = DUET_VERSION;

// "PROGRAM (Duet) VERSION": what --version prints in every program.
inline std::string VersionLine(const char* program) {
  return std::string(program) + " (Duet) " + kDuetVersion;
}

// Prints the version line on standard output. Returns the exit status: 0, or 1 when the
// line could not be written.
inline int PrintVersion(const char* program) {
  const bool written = std::printf("%s\n", VersionLine(program).c_str()) >= 0;
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}
