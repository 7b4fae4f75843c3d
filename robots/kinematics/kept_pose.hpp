#pragma once

// Keeps the frames an arm's forward kinematics last wrote and puts them back when it goes out of
// scope, so that a search which poses the arm at trial joint positions leaves it describing its
// own pose. An arm mounted on a custom robot's last link is posed with it and kept too.

#include <array>
#include <cstddef>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/kinematics/types.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::kinematics {

//! A list that lives on the stack up to N entries and moves to the heap beyond.
template <class T, std::size_t N>
class StackList {
public:
    void push_back(const T& value) {
        if (heap.empty() && count < N) {
            stack[count++] = value;
            return;
        }
        if (heap.empty()) {
            heap.assign(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(count));
        }
        heap.push_back(value);
    }
    std::size_t size() const { return heap.empty() ? count : heap.size(); }
    const T& operator[](std::size_t i) const { return heap.empty() ? stack[i] : heap[i]; }

private:
    std::array<T, N> stack;
    std::size_t count {0};
    std::vector<T> heap;
};

class KeptPose {
public:
    //! The frames beyond those that fit on the stack go to `spill`, which the caller keeps and
    //! reuses, so that a long chain allocates nothing once its solves have warmed up.
    KeptPose(RobotArm* arm, std::vector<Frame::MatrixType>& spill) : spill(spill) {
        spill.clear();
        for (RobotArm* current = arm; current != nullptr; current = mounted_arm(current)) {
            keep(current->joint_frames);
            keep(current->link_frames);
        }
    }

    ~KeptPose() {
        std::size_t k = 0;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            for (Frame& frame : *lists[l]) {
                frame.matrix() = k < stack_frames ? frames[k] : spill[k - stack_frames];
                ++k;
            }
        }
    }

    KeptPose(const KeptPose&) = delete;
    KeptPose& operator=(const KeptPose&) = delete;

private:
    // Joint and link frames of an arm of up to eight joints fit on the stack.
    static constexpr std::size_t stack_frames = 2 * (8 + 4);

    static RobotArm* mounted_arm(RobotArm* arm) {
        const auto* custom = dynamic_cast<const robots::CustomRobot*>(arm);
        return custom != nullptr ? custom->child.get() : nullptr;
    }

    void keep(std::vector<Frame>& list) {
        lists.push_back(&list);
        for (const Frame& frame : list) {
            if (count < stack_frames) {
                frames[count++] = frame.matrix();
            } else {
                spill.push_back(frame.matrix());
            }
        }
    }

    StackList<std::vector<Frame>*, 8> lists;
    // Bare matrices: unlike a Frame, they are not set to the identity when the array is made.
    std::array<Frame::MatrixType, stack_frames> frames;
    std::size_t count {0};
    std::vector<Frame::MatrixType>& spill;
};

}  // namespace orvalt::kinematics
