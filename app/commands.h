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

}  // namespace krw::app
