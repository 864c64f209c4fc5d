#pragma once

// The sub-commands of krw, each made fresh for one run.

#include <memory>

#include "cli.h"

namespace krw::app {

std::unique_ptr<Command> MakePrintCommand();
std::unique_ptr<Command> MakeDescribeCommand();
std::unique_ptr<Command> MakeImportCommand();
#if defined(KRW_WITH_SERVE)
std::unique_ptr<Command> MakeServeCommand();
#endif
std::unique_ptr<Command> MakeReturnsCommand();
std::unique_ptr<Command> MakeUnitsCommand();
std::unique_ptr<Command> MakeRemoveCommand();
std::unique_ptr<Command> MakeCheckCommand();

}  // namespace krw::app
