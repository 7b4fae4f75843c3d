#pragma once

// The one way into the collision library's pair tests: every state, path and distance query of the
// collision world tests its pairs through it.

#include <coal/collision.h>
#include <coal/collision_data.h>

namespace orvalt {

//! Tests one pair with its prepared test and writes the library's answer into `result`. The
//! library throws where its solver ends on points it never computed (a height field against a
//! shape the solver gave up on early, for one). Such a pair is asked once more without the
//! shortcuts that lead there: from the library's default first guess, and without stopping once
//! the pair is proven apart. Returns false when that fails too: no answer, and `result` cleared;
//! the caller takes the pair as a contact, never as free.
bool query_pair(const coal::ComputeCollision& test, const coal::Transform3s& a, const coal::Transform3s& b,
                const coal::CollisionRequest& request, coal::CollisionResult& result);

}  // namespace orvalt
