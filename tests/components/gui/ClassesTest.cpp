/*
 * Checks the rules of the component base classes: who frees whom, when Loaded runs, when a string
 * list reports a change, and how font size and height convert. A probe component writes its
 * release and its Loaded call to a log that the test holds, so the order of events can be compared
 * as a whole.
 */
#include <QWidget>

#include "GuiTestUtil.h"
#include "gui/Classes.h"
#include "gui/Graphics.h"
#include "gui/Rahmen.h"

namespace {

// The log belongs to the test and must outlive the probes, since even the destructor writes to it.
struct Probe : TComponent {
    explicit Probe(TComponent* owner, std::vector<std::string>* log, std::string name) : TComponent(owner), log(log) {
        SetName(std::move(name));
    }
    ~Probe() override { log->push_back("free " + Name()); }
    void Loaded() override {
        log->push_back("loaded " + Name() + (InState(csReading) ? " reading" : ""));
        TComponent::Loaded();
    }
    std::vector<std::string>* log;
};

TEST(Classes, OwnerFreesItsComponentsAndAFreedComponentLeavesItsOwner) {
    std::vector<std::string> log;
    // On the heap, because the test deletes it by hand and an owner deletes its components.
    auto* root = new Probe(nullptr, &log, "root");
    auto* a = new Probe(root, &log, "a");
    new Probe(root, &log, "b");
    EXPECT_EQ(root->ComponentCount(), 2);
    delete a;
    EXPECT_EQ(root->ComponentCount(), 1);
    delete root;  // its own destructor body runs first, then it frees what it owns
    EXPECT_EQ(log, (std::vector<std::string>{"free a", "free root", "free b"}));
}

TEST(Classes, LoadingScopeMarksComponentsCreatedInsideAndRunsLoadedAtItsEnd) {
    std::vector<std::string> log;
    // Declared after the log, so it is destroyed first, and its destructor and that of the child
    // it owns can still write there.
    Probe root(nullptr, &log, "root");
    Probe* child = nullptr;
    {
        TLoadingScope scope(&root);
        child = new Probe(&root, &log, "child");
        EXPECT_TRUE(child->InState(csLoading));
        EXPECT_TRUE(child->InState(csReading));
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(child->ComponentState(), 0u);
    EXPECT_EQ(root.ComponentState(), 0u);
    // csReading is gone before Loaded runs; the children come before the root.
    EXPECT_EQ(log, (std::vector<std::string>{"loaded child", "loaded root"}));
}

TEST(Classes, ControlFreedByItsParentWidgetLeavesItsOwner) {
    TComponent owner(nullptr);
    auto* parent = new QWidget;
    auto* control = new TRahmen(&owner);
    control->SetParent(parent);
    EXPECT_EQ(owner.ComponentCount(), 1);
    // The control has both an owner and a parent widget, and the parent deletes it here. Had the
    // owner kept its entry, it would free the control a second time at the end of the test.
    delete parent;
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Classes, StringListFiresOnChangeOncePerChangeAndOncePerUpdate) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &list);
        ++changes;
    };
    list.Add("a");
    list.Insert(0, "b");
    list.Delete(5);  // no such line: no change
    EXPECT_EQ(changes, 2);
    // Changes up to EndUpdate are reported together: adding "c" and deleting "b" raise the count
    // by one, from 2 to 3.
    list.BeginUpdate();
    list.Add("c");
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "c"}));
    // Both line endings are accepted, and Text gives each line back with a plain \n, the last one
    // included.
    list.SetText("x\r\ny\n");
    EXPECT_EQ(list.Text(), "x\ny\n");
}

TEST(Classes, FontSizeAndHeightAreTwoViewsOfOneValue) {
    // Height is the size times -4/3, rounded: 8 gives -10.67 and so -11, 11 gives -14.67 and so
    // -15. The negative sign marks a character height, a positive one a cell height.
    const std::pair<int, int> cases[] = {{8, -11}, {11, -15}, {12, -16}, {0, 0}};
    for (auto [size, height] : cases) {
        TFont f;
        f.SetSize(size);
        EXPECT_EQ(f.Height(), height) << size;
        EXPECT_EQ(f.Size(), size) << size;
    }
    TFont f;
    f.SetHeight(15);  // a cell height: the point size reads negative
    EXPECT_EQ(f.Size(), -11);
    EXPECT_EQ(MulDiv(-7, 3, 2), -11);  // -10.5 away from zero
    EXPECT_EQ(MulDiv(1, 2, 0), -1);
}

}  // namespace
