#pragma once

// The box pre-tests of the collision world: the world boxes of its objects and the cheap tests
// that pass over the pairs whose boxes lie apart before the narrow phase sees them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <coal/collision_object.h>
#include <coal/shape/geometric_shapes.h>

#include "fixed_box_index.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvalt {

//! Sets the object's world box from its pose, bit for bit as the collision library's computeAABB
//! does (its local box moved along when the rotation is the identity within 1e-12, else the box
//! around the turned local box), without the expressions that cost that call most of its time:
//! every link object takes it at every pose.
void compute_world_box(coal::CollisionObject& object);

//! The world boxes of the fixed objects with the margins of their requests, same index, axis by
//! axis: the box pre-test of a link streams through these few arrays and touches an object, its
//! request and its prepared test only for a pair that passes.
class FixedBoxes {
public:
    //! Per axis, each box's lower bound.
    std::array<std::vector<double>, 3> lower;
    //! Per axis, each box's upper bound plus its margin, the sum the pre-test compares against.
    std::array<std::vector<double>, 3> upper_with_margin;
    //! The security margin of every link's request against the object.
    std::vector<double> margin;

    std::size_t size() const { return margin.size(); }
    //! Keeps the first `size` entries; new ones take a margin and a box before a check reads them.
    void resize(std::size_t size);
    //! Removes the entries at the positions, which ascend, keeping the order of the others.
    void erase(const std::vector<std::size_t>& positions);
    //! Takes the object's current world box, with the margin already stored for it.
    void store_box(std::size_t index, const coal::CollisionObject& object);

    //! Sets `near` to the objects whose boxes come closer to `box` than their margins on every
    //! axis, ascending; to every object when `box` holds a NaN, which no comparison orders. The
    //! same objects whether the index or the sweep over all boxes finds them.
    void find_near(const coal::AABB& box, std::vector<std::uint32_t>& near);

    //! Whether find_near asks the tree at the current number of objects.
    bool tree_used() const { return tree.used(); }
    //! The number of objects from which find_near asks the tree, FixedBoxIndex::default_min_objects
    //! unless set: above any size, every query sweeps over all boxes, which tests and benchmarks
    //! compare the tree with.
    void set_tree_min_objects(std::size_t count) { tree.min_objects = count; }

private:
    //! The tree over the same boxes, which every write above keeps up to date; find_near reads it.
    FixedBoxIndex tree;
};

//! Whether two world boxes come closer than the margin on every axis. Enlarging by the pair's
//! margin keeps pairs that are apart but within it for the library, which reports them.
inline bool boxes_within(const coal::AABB& a, const coal::AABB& b, double margin) {
    for (int i = 0; i < 3; ++i) {
        if (a.min_[i] > b.max_[i] + margin || b.min_[i] > a.max_[i] + margin) {
            return false;
        }
    }
    return true;
}

//! How much farther apart than its margin a pair must be for the posed-box pre-test to pass it by:
//! well above the narrow phase's own tolerance, so that no pair it would call touching is skipped.
constexpr double posed_box_slack = 1e-5;

//! Whether two objects are surely farther apart than the margin: their local boxes, posed as the
//! objects are, lie apart by more than it along one axis that separates them (a face of either
//! box, or an edge of one across an edge of the other). Every point of an object lies within its
//! local box, so the narrow phase would find the pair apart as well. A sphere is compared by its
//! centre's distance from the other box.
inline bool posed_boxes_apart(const coal::CollisionObject& a, const coal::CollisionObject& b, double margin) {
    const coal::AABB& box_a = a.collisionGeometry()->aabb_local;
    const coal::Matrix3s& rotation_a = a.getTransform().rotation();
    const coal::Vec3s half_a = (box_a.max_ - box_a.min_) * 0.5;
    const coal::Vec3s centre_a = a.getTransform().transform((box_a.max_ + box_a.min_) * 0.5);
    const double gap = margin + posed_box_slack;
    const coal::CollisionGeometry& geometry_b = *b.collisionGeometry();
    if (geometry_b.getNodeType() == coal::GEOM_SPHERE) {
        const double radius = static_cast<const coal::Sphere&>(geometry_b).radius;
        const coal::Vec3s centre = rotation_a.transpose() * (b.getTransform().translation() - centre_a);
        const coal::Vec3s outside = (centre.cwiseAbs() - half_a).cwiseMax(0.0);
        const double reach = radius + gap;
        return outside.squaredNorm() > reach * reach;
    }
    const coal::AABB& box_b = geometry_b.aabb_local;
    const coal::Vec3s half_b = (box_b.max_ - box_b.min_) * 0.5;
    const coal::Vec3s centre_b = b.getTransform().transform((box_b.max_ + box_b.min_) * 0.5);
    // b's axes and centre in a's frame
    const coal::Matrix3s r = rotation_a.transpose() * b.getTransform().rotation();
    const coal::Vec3s t = rotation_a.transpose() * (centre_b - centre_a);
    const coal::Matrix3s abs_r = r.cwiseAbs().array() + 1e-12;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(t[i]) > half_a[i] + abs_r.row(i).dot(half_b) + gap) {
            return true;
        }
    }
    for (int j = 0; j < 3; ++j) {
        if (std::abs(t.dot(r.col(j))) > abs_r.col(j).dot(half_a) + half_b[j] + gap) {
            return true;
        }
    }
    // Across edges the axis a_i x b_j is shorter than one, so comparing with the whole gap asks
    // for at least the margin along the unit axis.
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3;
        const int i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3;
            const int j2 = (j + 2) % 3;
            const double reach_a = half_a[i1] * abs_r(i2, j) + half_a[i2] * abs_r(i1, j);
            const double reach_b = half_b[j1] * abs_r(i, j2) + half_b[j2] * abs_r(i, j1);
            if (std::abs(t[i2] * r(i1, j) - t[i1] * r(i2, j)) > reach_a + reach_b + gap) {
                return true;
            }
        }
    }
    return false;
}

//! Whether the link's box comes closer to fixed object j's box than its margin on every axis: one
//! object of near_fixed_boxes.
inline bool fixed_box_near(const coal::AABB& link_box, const FixedBoxes& boxes, std::size_t j) {
    bool apart = false;
    for (int axis = 0; axis < 3; ++axis) {
        apart |= link_box.min_[axis] > boxes.upper_with_margin[axis][j] ||
                 boxes.lower[axis][j] > link_box.max_[axis] + boxes.margin[j];
    }
    return !apart;
}

//! Bit k is set for fixed object first + k, of the 64 from `first` on, when its box comes closer to
//! the link's box than its margin on every axis: the comparisons of boxes_within, two objects at a
//! time where the processor compares two numbers at once.
inline std::uint64_t near_fixed_boxes(const coal::AABB& link_box, const FixedBoxes& boxes, std::size_t first) {
    const std::size_t end = std::min(first + 64, boxes.size());
    const double* const margin = boxes.margin.data();
    std::uint64_t near = 0;
    std::size_t j = first;
#ifdef __SSE2__
    __m128d link_min[3], link_max[3];
    for (int axis = 0; axis < 3; ++axis) {
        link_min[axis] = _mm_set1_pd(link_box.min_[axis]);
        link_max[axis] = _mm_set1_pd(link_box.max_[axis]);
    }
    for (; j + 2 <= end; j += 2) {
        const __m128d pair_margin = _mm_loadu_pd(margin + j);
        __m128d apart = _mm_setzero_pd();
        for (int axis = 0; axis < 3; ++axis) {
            const __m128d upper = _mm_loadu_pd(boxes.upper_with_margin[axis].data() + j);
            const __m128d lower = _mm_loadu_pd(boxes.lower[axis].data() + j);
            apart = _mm_or_pd(apart, _mm_cmpgt_pd(link_min[axis], upper));
            apart = _mm_or_pd(apart, _mm_cmpgt_pd(lower, _mm_add_pd(link_max[axis], pair_margin)));
        }
        near |= std::uint64_t(~_mm_movemask_pd(apart) & 3) << (j - first);
    }
#endif
    for (; j < end; ++j) {
        near |= std::uint64_t(fixed_box_near(link_box, boxes, j)) << (j - first);
    }
    return near;
}

//! The link's world box, grown by the widening on every side when the check is widened: the
//! pre-test against a fixed object then compares with the object's margin plus the widening.
template <bool Widened>
inline coal::AABB link_box_for(const coal::CollisionObject& link, double widening) {
    if constexpr (!Widened) {
        return link.getAABB();
    }
    coal::AABB box = link.getAABB();
    const coal::Vec3s grow = coal::Vec3s::Constant(static_cast<coal::CoalScalar>(widening));
    box.min_ -= grow;
    box.max_ += grow;
    return box;
}

}  // namespace orvalt
