// The run driver implements the entry the platform's start-up calls.
#pragma once

#include "platform/program_entry.h"
