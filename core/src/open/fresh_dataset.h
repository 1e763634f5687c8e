// The fresh, empty dataset a local reset writes: the rows of an empty data
// set (its inbox list) with their ordering keys and creation times, and the
// default settings and device values, made the way a new store makes them.
#pragma once

#include "ids/id_source.h"
#include "store/account_transitions.h"
#include "store/error.h"

namespace bx::open {

// Fails with StoreError Position when no ordering key can be made. Usable
// as the store's FreshDatasetMaker.
store::StoreResult<store::FreshDataset> fresh_dataset(ids::IdSource& ids);

}  // namespace bx::open
