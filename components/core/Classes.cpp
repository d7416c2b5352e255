/*
 * Keeps a tree of components in which each owner deletes what it owns, carries a loading phase
 * through that tree, and provides a string list with change events. A constructor registers the
 * component with its owner and takes over the owner's loading flags; TLoadingScope marks the tree
 * on entry and ends the phase in its destructor. List edits are bracketed by Changing and Changed,
 * which share one update counter.
 */
#include "core/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) {
        AOwner->InsertComponent(this);
        // Created by a form resource that is being read.
        FComponentState |= AOwner->FComponentState & (csLoading | csReading);
    }
}

TComponent::~TComponent() {
    FComponentState |= csDestroying;
    // Free the owned components, last created first.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // Popping the child and clearing its owner first keeps its destructor from calling
        // RemoveComponent on the list being emptied.
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
    // A component deleted on its own leaves its owner's list here, so the owner won't delete it
    // again.
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

void TComponent::InsertComponent(TComponent* c) {
    FComponents.push_back(c);
    c->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
    c->FOwner = nullptr;
}

namespace {

void SetLoading(TComponent* c) {
    c->SetComponentState(c->ComponentState() | csLoading | csReading);
    for (int i = 0; i < c->ComponentCount(); ++i) SetLoading(c->Components(i));
}

void ClearReading(TComponent* c) {
    c->SetComponentState(c->ComponentState() & ~csReading);
    for (int i = 0; i < c->ComponentCount(); ++i) ClearReading(c->Components(i));
}

void RunLoaded(TComponent* c) {
    // The count is read again on each pass, so a component that a Loaded override adds to c is
    // visited too.
    for (int i = 0; i < c->ComponentCount(); ++i) RunLoaded(c->Components(i));
    c->Loaded();
}

}  // namespace

TLoadingScope::TLoadingScope(TComponent* Root) : root_(Root) { SetLoading(root_); }

TLoadingScope::~TLoadingScope() {
    // The whole tree loses csReading before the first Loaded runs, so an override never meets a
    // half-cleared tree.
    ClearReading(root_);
    RunLoaded(root_);
}

// ---- TStringList ---------------------------------------------------------------

void TStringList::Changing() {
    if (updateCount_ == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
    if (updateCount_ == 0 && OnChange) OnChange(this);
}

void TStringList::Put(int index, const std::string& value) {
    Changing();
    lines_.at(static_cast<size_t>(index)) = value;
    Changed();
}

int TStringList::Add(const std::string& value) {
    Insert(Count(), value);
    return Count() - 1;
}

void TStringList::Insert(int index, const std::string& value) {
    // An index outside 0 to Count() appends: with 3 lines, both -1 and 9 become 3.
    if (index < 0 || index > Count()) index = Count();
    Changing();
    lines_.insert(lines_.begin() + index, value);
    Changed();
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    Changing();
    lines_.erase(lines_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    if (lines_.empty()) return;
    Changing();
    lines_.clear();
    Changed();
}

int TStringList::IndexOf(const std::string& value) const {
    auto it = std::find(lines_.begin(), lines_.end(), value);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

void TStringList::Assign(const TStringList& source) {
    if (&source == this) return;
    SetLines(source.lines_);
}

void TStringList::SetLines(const std::vector<std::string>& lines) {
    Changing();
    lines_ = lines;
    Changed();
}

std::string TStringList::Text() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
}

void TStringList::SetText(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The text "a\r\n\nb\n" gives a, an empty line and b; the final line break adds no fourth
    // line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    SetLines(lines);
}

void TStringList::BeginUpdate() {
    // Must come before the increment, since Changing is silent while the counter is above zero.
    if (updateCount_ == 0) Changing();
    ++updateCount_;
}

void TStringList::EndUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}
