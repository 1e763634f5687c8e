// Steps: the checklist of a task. Their handlers are the `handle` overloads
// of domain/handlers.h: add_step puts a step at the end of the task's
// checklist, keeping a blank title as the empty text.
#pragma once

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
