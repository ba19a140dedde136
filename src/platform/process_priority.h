// The start-up priority request. "Highest" means the best priority this
// process is permitted to take, never a real-time scheduling class: a
// real-time archiver could starve the rest of the machine.
#pragma once

namespace tarnwick {

// Raises the process to the best nice value it may take: -20 when
// privileged, otherwise the floor RLIMIT_NICE allows. Being at that floor
// already is success; false only when the system refuses the request.
bool requestHighestPriority();

}  // namespace tarnwick
