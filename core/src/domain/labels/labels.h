// Labels and tags. A label is a named, optionally coloured tag; a tag row
// links one task to one label. Label names are unique among live labels by
// their full Unicode lower-case form; a task carries a label at most once.
// The handlers (add_label, edit_label, delete_label, tag_task, untag_task)
// are the `handle` overloads of domain/handlers.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

inline constexpr size_t kLabelNameMax = 100;  // Unicode scalar values

// The trimmed name, or Invalid "Name the label first." / "That label name
// is too long.".
DomainResult<std::string> check_label_name(std::string_view name);
// The first live label of the same name (compared lower-cased), skipping
// `skip_id`.
DomainResult<std::optional<store::Row>> find_label_by_name(DomainCtx& ctx, std::string_view name,
                                                           std::optional<std::string_view> skip_id);
DomainResult<std::vector<store::Row>> load_tags_of_label(DomainCtx& ctx, std::string_view label_id);
// Tags the task unless it already carries the label (stored, or added by
// this command); marks the task and Today either way.
Status tag_task_with_label(DomainCtx& ctx, DomainOutcome& outcome, std::string_view task_id,
                           std::string_view label_id);
// The label of that name (one made earlier in this command first), or a new
// one, then tags the task with it.
Status find_or_create_label(DomainCtx& ctx, DomainOutcome& outcome, std::string_view task_id, std::string_view name);

}  // namespace bx::domain
