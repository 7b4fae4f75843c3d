#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <vector>

#include <nanoflann.hpp>

namespace orvalt::sampling_based {

struct Node {
    std::vector<float> position;
    //! The root is its own parent.
    std::size_t parent;
    //! Length of the path from the root along the parent links.
    float cost;
    //! The most recently attached first.
    std::forward_list<std::size_t> children;
};

//! The search tree of an RRT* search: nodes that are never removed, node 0 the root, with a
//! KD-tree index over their positions that grows with every node.
class Tree {
public:
    //! The nodes as the KD-tree's data set: point i is the position of node i.
    struct PointCloud {
        std::vector<Node> nodes;

        std::size_t kdtree_get_point_count() const { return nodes.size(); }
        float kdtree_get_pt(std::uint32_t node, std::size_t dimension) const { return nodes[node].position[dimension]; }
        template <class BoundingBox>
        bool kdtree_get_bbox(BoundingBox&) const {
            return false;
        }
    };

    using Index = nanoflann::KDTreeSingleIndexDynamicAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>,
                                                             PointCloud, -1, std::uint32_t>;

    PointCloud cloud;
    Index index;

    explicit Tree(std::size_t dofs);
    //! The index refers to the cloud, so a tree stays where it was built.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    //! Appends a node under the parent and indexes it; returns its index. The first node added
    //! is the root, whose parent is 0, itself.
    std::size_t add_node(const std::vector<float>& position, std::size_t parent, float cost);
    //! Adds delta to the cost of the node and of all its descendants.
    void change_cost_of_children(std::size_t index, float delta);

private:
    //! Nodes still to visit while a cost change spreads; kept to spare an allocation per rewire.
    std::vector<std::size_t> pending;
};

}  // namespace orvalt::sampling_based
