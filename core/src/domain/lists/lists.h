// Lists of tasks. Their handlers are the `handle` overloads of
// domain/handlers.h: add_list puts a user list at the end of the user lists
// and of the home order.
#pragma once

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
