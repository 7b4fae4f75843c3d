#pragma once

// The collision objects of the fixed obstacles, in the order of addition, each kept in a slot of
// its own for as long as it stays. The links' requests and prepared tests against fixed objects are
// kept by slot too: removing an obstacle frees its slots and closes the gap in the short list of
// slots in order, where closing it in the objects and in every link's requests would move them all.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <coal/collision_object.h>

#include <orvalt/core/obstacle.hpp>

namespace orvalt {

//! Removes the entries at the positions, which ascend, keeping the order of the others: each run
//! between two of them moves down in one go.
template <class T>
void erase_positions(std::vector<T>& values, const std::vector<std::size_t>& positions) {
    if (positions.empty()) {
        return;
    }
    auto kept = values.begin() + std::ptrdiff_t(positions.front());
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const auto from = values.begin() + std::ptrdiff_t(positions[k] + 1);
        const auto to = k + 1 < positions.size() ? values.begin() + std::ptrdiff_t(positions[k + 1]) : values.end();
        kept = std::move(from, to, kept);
    }
    values.erase(kept, values.end());
}

//! Values by slot: the first block_size in a vector that grows as vectors do, the others in blocks
//! of that size that never move. Past the first block a list grows by a block at a time and copies
//! none of its values, so that adding the obstacle that fills a block costs what adding any other
//! does; a small scene holds no more than a vector would. Each link keeps two of these per fixed
//! object slot.
template <class T>
class SlotList {
public:
    static constexpr std::size_t block_size = 1024;

    SlotList() = default;
    SlotList(const SlotList& other) { *this = other; }
    SlotList(SlotList&&) noexcept = default;
    SlotList& operator=(const SlotList& other) {
        if (this != &other) {
            clear();
            resize(other.size_);
            for (std::size_t slot = 0; slot < size_; ++slot) {
                (*this)[slot] = other[slot];
            }
        }
        return *this;
    }
    SlotList& operator=(SlotList&&) noexcept = default;
    ~SlotList() = default;

    std::size_t size() const { return size_; }
    T& operator[](std::size_t slot) {
        return slot < block_size ? first_[slot] : blocks_[slot / block_size - 1][slot % block_size];
    }
    const T& operator[](std::size_t slot) const {
        return slot < block_size ? first_[slot] : blocks_[slot / block_size - 1][slot % block_size];
    }

    //! New slots take the value; slots dropped give theirs back, and whole blocks past the end go.
    void resize(std::size_t size, const T& value = T()) {
        for (std::size_t slot = std::max(size, block_size); slot < size_; ++slot) {
            (*this)[slot] = T();
        }
        first_.resize(std::min(size, block_size), value);
        blocks_.resize(size > block_size ? (size - 1) / block_size : 0);
        for (auto& block : blocks_) {
            if (!block) {
                block = std::make_unique<T[]>(block_size);
            }
        }
        for (std::size_t slot = std::max(size_, block_size); slot < size; ++slot) {
            (*this)[slot] = value;
        }
        size_ = size;
    }
    void clear() {
        first_.clear();
        blocks_.clear();
        size_ = 0;
    }
    template <class Visit>
    void for_each(Visit&& visit) {
        for (std::size_t slot = 0; slot < size_; ++slot) {
            visit((*this)[slot]);
        }
    }

private:
    std::vector<T> first_;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ {0};
};

class FixedObjects {
public:
    //! Objects in the order of addition: object j is in slot slot(j).
    std::size_t size() const { return order.size(); }
    bool empty() const { return order.empty(); }
    coal::CollisionObject& operator[](std::size_t j) { return *objects[order[j]]; }
    const coal::CollisionObject& operator[](std::size_t j) const { return *objects[order[j]]; }
    const coal::CollisionObject& at(std::size_t j) const {
        if (j >= order.size()) {
            throw std::out_of_range("no fixed object at this position");
        }
        return (*this)[j];
    }
    std::size_t slot(std::size_t j) const { return order[j]; }
    //! The user data of every object, its obstacle, in order, from a list of their own: a look-up
    //! by obstacle goes through these without touching the objects.
    const std::vector<const void*>& all_owners() const { return owners; }
    //! Slots taken and free: what a link's lists by slot hold.
    std::size_t slot_count() const { return objects.size(); }

    //! The obstacle's shape and size that the object at position j was built from, shared by
    //! the objects of one addition; null for a depth map, whose depths update_depth_map takes.
    const std::shared_ptr<const Geometry>& source(std::size_t j) const { return sources[order[j]]; }

    //! Puts the object in place of the one at position j, in its slot.
    void replace(std::size_t j, coal::CollisionObject object, std::shared_ptr<const Geometry> source) {
        objects[order[j]].emplace(std::move(object));
        sources[order[j]] = std::move(source);
    }

    //! Appends the object in a free slot, the one freed last, or in a new slot.
    void push_back(coal::CollisionObject object, std::shared_ptr<const Geometry> source) {
        std::uint32_t slot = static_cast<std::uint32_t>(objects.size());
        if (free_slots.empty()) {
            objects.resize(slot + 1);
            sources.resize(slot + 1);
        } else {
            slot = free_slots.back();
            free_slots.pop_back();
        }
        objects[slot].emplace(std::move(object));
        sources[slot] = std::move(source);
        order.push_back(slot);
        owners.push_back(objects[slot]->getUserData());
    }

    //! Removes the objects at the positions, which ascend, keeping the order of the others. Their
    //! slots become free; once no object is left, no slot is.
    void erase(const std::vector<std::size_t>& positions) {
        if (positions.empty()) {
            return;
        }
        for (const std::size_t j : positions) {
            objects[order[j]].reset();
            sources[order[j]].reset();
            free_slots.push_back(order[j]);
        }
        erase_positions(order, positions);
        erase_positions(owners, positions);
        if (order.empty()) {
            objects.clear();
            sources.clear();
            free_slots.clear();
        }
    }

    //! Replaces every object, each in the slot of its position, with the shapes they were built from.
    void assign(std::vector<coal::CollisionObject> replacement, std::vector<std::shared_ptr<const Geometry>> from) {
        objects.clear();
        sources.clear();
        free_slots.clear();
        order.clear();
        owners.clear();
        objects.resize(replacement.size());
        sources.resize(replacement.size());
        for (std::size_t k = 0; k < replacement.size(); ++k) {
            order.push_back(static_cast<std::uint32_t>(k));
            owners.push_back(replacement[k].getUserData());
            objects[k].emplace(std::move(replacement[k]));
            sources[k] = std::move(from[k]);
        }
    }

private:
    //! By slot; a free slot holds none. The collision library's objects copy where they would move.
    SlotList<std::optional<coal::CollisionObject>> objects;
    SlotList<std::shared_ptr<const Geometry>> sources;
    std::vector<std::uint32_t> order;
    std::vector<const void*> owners;
    std::vector<std::uint32_t> free_slots;
};

}  // namespace orvalt
