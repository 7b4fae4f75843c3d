#include <algorithm>
#include <bit>
#include <cmath>

#include "broadphase.hpp"
#include "fixed_objects.hpp"

namespace orvalt {

void FixedBoxes::resize(std::size_t size) {
    for (int axis = 0; axis < 3; ++axis) {
        lower[axis].resize(size);
        upper_with_margin[axis].resize(size);
    }
    margin.resize(size);
    tree.resize(size);
}

void FixedBoxes::erase(const std::vector<std::size_t>& positions) {
    for (int axis = 0; axis < 3; ++axis) {
        erase_positions(lower[axis], positions);
        erase_positions(upper_with_margin[axis], positions);
    }
    erase_positions(margin, positions);
    tree.erase(positions);
}

void FixedBoxes::store_box(std::size_t index, const coal::CollisionObject& object) {
    const coal::AABB& box = object.getAABB();
    double low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] = lower[axis][index] = box.min_[axis];
        high[axis] = upper_with_margin[axis][index] = box.max_[axis] + margin[index];
    }
    tree.store(index, low, high, margin[index]);
}

void FixedBoxes::find_near(const coal::AABB& box, std::vector<std::uint32_t>& near) {
    near.clear();
    const std::size_t count = size();
    if (box.min_.hasNaN() || box.max_.hasNaN()) {
        for (std::uint32_t j = 0; j < count; ++j) {
            near.push_back(j);
        }
        return;
    }
    if (!tree.used()) {
        for (std::size_t first = 0; first < count; first += 64) {
            for (auto bits = near_fixed_boxes(box, *this, first); bits != 0; bits &= bits - 1) {
                near.push_back(static_cast<std::uint32_t>(first + std::size_t(std::countr_zero(bits))));
            }
        }
        return;
    }
    // The tree may answer more than the comparisons of the sweep keep, and in another order.
    tree.find(box.min_.data(), box.max_.data(), near);
    std::erase_if(near, [&](std::uint32_t j) { return !fixed_box_near(box, *this, j); });
    std::sort(near.begin(), near.end());
}

void compute_world_box(coal::CollisionObject& object) {
    const coal::Transform3s& pose = object.getTransform();
    const coal::Matrix3s& r = pose.getRotation();
    const coal::Vec3s& p = pose.getTranslation();
    const coal::AABB& local = object.collisionGeometryPtr()->aabb_local;
    coal::AABB& box = object.getAABB();
    // The library's identity test: each diagonal element within 1e-12 of one relative to the
    // smaller of the two, each other element within 1e-12 of zero; a NaN passes neither. A turned
    // pose fails at its first diagonal element.
    constexpr double precision = 1e-12;
    const auto one = [](double x) { return std::abs(x - 1.0) <= std::min(std::abs(x), 1.0) * precision; };
    const auto zero = [](double x) { return std::abs(x) <= precision; };
    if (one(r(0, 0)) && zero(r(1, 0)) && zero(r(2, 0)) && zero(r(0, 1)) && one(r(1, 1)) && zero(r(2, 1)) &&
        zero(r(0, 2)) && zero(r(1, 2)) && one(r(2, 2))) {
        box.min_ = coal::Vec3s(local.min_[0] + p[0], local.min_[1] + p[1], local.min_[2] + p[2]);
        box.max_ = coal::Vec3s(local.max_[0] + p[0], local.max_[1] + p[1], local.max_[2] + p[2]);
        return;
    }
    const double low[3] = {local.min_[0], local.min_[1], local.min_[2]};
    const double high[3] = {local.max_[0], local.max_[1], local.max_[2]};
    // Each axis: the position plus the sum, from the left, of each term's smaller and larger end.
    const auto axis = [&](int k, double& lower, double& upper) {
        const double a0 = r(k, 0) * low[0], b0 = r(k, 0) * high[0];
        const double a1 = r(k, 1) * low[1], b1 = r(k, 1) * high[1];
        const double a2 = r(k, 2) * low[2], b2 = r(k, 2) * high[2];
        lower = p[k] + ((std::min(a0, b0) + std::min(a1, b1)) + std::min(a2, b2));
        upper = p[k] + ((std::max(a0, b0) + std::max(a1, b1)) + std::max(a2, b2));
    };
    double lower[3], upper[3];
    axis(0, lower[0], upper[0]);
    axis(1, lower[1], upper[1]);
    axis(2, lower[2], upper[2]);
    box.min_ = coal::Vec3s(lower[0], lower[1], lower[2]);
    box.max_ = coal::Vec3s(upper[0], upper[1], upper[2]);
}

}  // namespace orvalt
