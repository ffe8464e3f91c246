// The file in a test bed's root that TestBed::Unplug holds an exclusive flock on while it
// takes an interface away. A process on the test bed that checks a node and opens it under
// a shared flock on the same file sees the node either whole or gone, never half removed.
#pragma once

inline constexpr const char* kTestBedRemovalLock = "/removal.lock";
