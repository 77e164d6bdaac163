#pragma once
// The sources tree: an ordered tree of nodes, each carrying the record that
// ties it to a source of the plugin model. It holds no widget; the wizard
// shows it through an item model of its own.
//
// Nodes are owned by their parent and never move in memory, so a node
// pointer stays valid until the node (or one of its ancestors) is deleted.
// The top-level nodes hang below an invisible root, as in a tree view.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// What one node of the sources tree carries.
struct TSourceTreeNodeData
{
    QString strName;
    QString strPath; // never filled: the tree's second column stays empty
    int32_t nSrcIndex = -1; // index into the plugin's Sources; -1 for the root node
    bool bIsContainer = false; // sources may be added below the node
};

class TSourceTreeNode
{
public:
    TSourceTreeNodeData Data;

    // The parent node; the invisible root for a top-level node, nothing for
    // the invisible root itself.
    TSourceTreeNode *Parent() const { return f_Parent; }
    // Position among the parent's children.
    int Index() const { return f_nIndex; }
    int ChildCount() const { return static_cast<int>(f_Children.size()); }
    bool HasChildren() const { return !f_Children.empty(); }
    TSourceTreeNode *Child(int p_nIndex) const;
    TSourceTreeNode *FirstChild() const { return f_Children.empty() ? nullptr : f_Children.front().get(); }
    // True when this node is p_Node or lies below it.
    bool IsInside(const TSourceTreeNode *p_Node) const;

private:
    friend class TSourceTree;
    void Renumber(size_t p_nFrom);

    TSourceTreeNode *f_Parent = nullptr;
    int f_nIndex = 0;
    std::vector<std::unique_ptr<TSourceTreeNode>> f_Children;
};

class TSourceTree
{
public:
    TSourceTree();
    ~TSourceTree();
    TSourceTree(const TSourceTree &) = delete;
    TSourceTree &operator=(const TSourceTree &) = delete;

    // The invisible parent of the top-level nodes.
    TSourceTreeNode *InvisibleRoot() const { return f_Root.get(); }
    // The first top-level node (the "Source root" node of the wizard), or
    // nothing in an empty tree.
    TSourceTreeNode *GetFirst() const { return f_Root->FirstChild(); }

    // Appends a child; a null parent means the invisible root.
    TSourceTreeNode *AddChild(TSourceTreeNode *p_Parent, TSourceTreeNodeData p_Data = {});
    // Inserts a child at a position (clamped to the ends).
    TSourceTreeNode *InsertChild(TSourceTreeNode *p_Parent, int p_nIndex, TSourceTreeNodeData p_Data = {});
    // Deletes a node with every node below it. The invisible root cannot be
    // deleted; use Clear.
    void DeleteNode(TSourceTreeNode *p_Node);
    // Moves a node with its subtree under a new parent at a position
    // (clamped; the position counts the children without the moved node).
    // Refuses to move a node below itself and returns false then.
    bool MoveNode(TSourceTreeNode *p_Node, TSourceTreeNode *p_NewParent, int p_nIndex);
    // Deletes every node.
    void Clear();

    // Number of nodes below the invisible root.
    int TotalCount() const;

    // Calls p_Visit(node, depth) for every node below p_From (not p_From
    // itself) in display order: a node before its children, siblings in
    // order. Depth 0 is a child of p_From. Iterative, so deep trees cannot
    // exhaust the stack.
    template <typename F>
    static void ForEachBelow(const TSourceTreeNode *p_From, F &&p_Visit);

private:
    std::unique_ptr<TSourceTreeNode> f_Root;
};

template <typename F>
void TSourceTree::ForEachBelow(const TSourceTreeNode *p_From, F &&p_Visit)
{
    if (!p_From)
        return;
    struct Frame {
        const TSourceTreeNode *node;
        int next;
    };
    std::vector<Frame> stack{{p_From, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next >= top.node->ChildCount()) {
            stack.pop_back();
            continue;
        }
        const TSourceTreeNode *child = top.node->Child(top.next++);
        p_Visit(const_cast<TSourceTreeNode *>(child), static_cast<int>(stack.size()) - 1);
        if (child->HasChildren())
            stack.push_back({child, 0});
    }
}
