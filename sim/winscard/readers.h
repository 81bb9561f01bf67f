// The readers of this process: the standard one, and those that tests plug in.
#pragma once

#include "reader/terminal.h"

namespace sim {

// Makes up a name when the options have none.
std::shared_ptr<Terminal> plugTerminal(const CardImage& card, ReaderOptions options);
void unplugTerminal(const std::shared_ptr<Terminal>& terminal);

// Set up from the environment when it is first needed.
std::shared_ptr<Terminal> standardTerminal();

// Null when there is none of that name.
std::shared_ptr<Terminal> findTerminal(const std::string& name);
std::vector<std::string> terminalNames();

// The cards live in this DLL, and must outlive a host that unloads it.
void stayLoaded();

}  // namespace sim
