// Who a task of a shared list is assigned to, and which changes of a list
// the user wants to be told about. The assignee is a member the server
// knows; a cached viewer cannot be one, while an id the cache does not know
// is left for the server to judge, and a blank one unassigns the task. The
// notification mode is each member's own, viewers included, kept in the
// list's one preference row, whose id is the list's id. The handlers are
// the `handle` overloads of domain/handlers.h.
#pragma once

#include "domain/handlers.h"
