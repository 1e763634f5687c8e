// Single task fields, each with its own rule: the task's place in its list
// and in today's plan, the assistant that created it, its start date, and
// the answer to a question an assistant asked on it. The handlers are the
// `handle` overloads of domain/handlers.h: reorder_task moves a task among
// all its list's tasks, done ones included; reorder_today moves its entry in
// today's plan, open to anyone who sees the task; set_start_date takes a
// real calendar day or none; answer_question answers an open question once,
// while the task is neither done nor past the question's expiry.
#pragma once

#include <string>
#include <string_view>

#include "domain/handlers.h"
#include "domain/try.h"

namespace bx::domain {

inline constexpr size_t kAnswerMax = 4000;  // Unicode scalar values
// The trimmed answer: 1 to 4000 characters without control characters (tab
// and line feed allowed); Invalid "invalid_answer" otherwise.
DomainResult<std::string> check_answer(std::string_view answer);

}  // namespace bx::domain
