#include <orvalt/sampling/tree.hpp>

#include <algorithm>

namespace orvalt::sampling_based {

Tree::Tree(std::size_t dofs) : index(int(dofs), cloud) { cloud.nodes.reserve(1024); }

std::size_t Tree::add_node(const std::vector<float>& position, std::size_t parent, float cost) {
    const std::size_t added = cloud.nodes.size();
    cloud.nodes.push_back(Node {position, parent, cost, {}});
    // The root is its own parent but not its own child.
    if (added != parent) {
        cloud.nodes[parent].children.push_front(added);
    }
    index.addPoints(std::uint32_t(added), std::uint32_t(added));
    return added;
}

void Tree::change_cost_of_children(std::size_t start, float delta) {
    // Depth first in list order, without recursion: a long branch cannot exhaust the stack.
    pending.clear();
    pending.push_back(start);
    while (!pending.empty()) {
        const std::size_t i = pending.back();
        pending.pop_back();
        Node& node = cloud.nodes[i];
        node.cost += delta;
        const auto first = pending.size();
        for (std::size_t child : node.children) {
            pending.push_back(child);
        }
        std::reverse(pending.begin() + std::ptrdiff_t(first), pending.end());
    }
}

}  // namespace orvalt::sampling_based
