// The minimal class library: objects, components with ownership and state
// flags, events as callables, string lists and rectangles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Colors.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TPersistent : public TObject {};

using TNotifyEvent = std::function<void(TObject* Sender)>;

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Right and bottom are exclusive, as in the platform's drawing calls.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    // Left and top edges included, right and bottom edges excluded.
    bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }
inline void InflateRect(TRect& r, int32_t dx, int32_t dy) {
    r.Left -= dx;
    r.Top -= dy;
    r.Right += dx;
    r.Bottom += dy;
}

// ---- components ------------------------------------------------------------

// State flags of a component (a set, as bits).
enum TComponentStateFlag : uint32_t {
    csLoading = 1u << 0,  // being loaded from a form resource, until Loaded()
    csReading = 1u << 1,  // its properties are being read
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
};
using TComponentState = uint32_t;

// A component belongs to its owner, which frees it. A component created while
// its owner is loading is loading too (the form resource creates it).
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& value) { FName = value; }
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t value) { FTag = value; }

    TComponentState ComponentState() const { return FComponentState; }
    bool InState(TComponentState flags) const { return (FComponentState & flags) != 0; }
    // The loading scope sets and clears the flags; tests may too.
    void SetComponentState(TComponentState state) { FComponentState = state; }

    // Called once after the properties of a form resource have been read;
    // clears csLoading. Descendants that override it call the base.
    virtual void Loaded();

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::string FName;
    intptr_t FTag = 0;
    TComponentState FComponentState = 0;
};

// Loading scope of a form resource: while it lives, Root and every component
// that it owns (also those created meanwhile) carry csLoading and csReading,
// so setters behave as they do while a form resource is read. Set the
// properties in their published order inside the scope. At its end csReading
// is cleared and Loaded() runs for each component in creation order, Root last.
class TLoadingScope {
public:
    explicit TLoadingScope(TComponent* Root);
    ~TLoadingScope();
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

private:
    TComponent* root_;
};

// ---- string list -------------------------------------------------------------

class TStringList : public TPersistent {
public:
    TNotifyEvent OnChange;  // after every change (not inside BeginUpdate/EndUpdate)
    TNotifyEvent OnChanging;  // before every change

    TStringList() = default;
    explicit TStringList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& Strings(int index) const { return lines_.at(static_cast<size_t>(index)); }
    const std::string& operator[](int index) const { return Strings(index); }
    void Put(int index, const std::string& value);
    int Add(const std::string& value);
    void Insert(int index, const std::string& value);
    void Delete(int index);
    void Clear();
    int IndexOf(const std::string& value) const;
    void Assign(const TStringList& source);
    void SetLines(const std::vector<std::string>& lines);
    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Text() const;  // lines each ended by "\n"
    void SetText(const std::string& text);
    void BeginUpdate();
    void EndUpdate();

private:
    void Changing();
    void Changed();

    std::vector<std::string> lines_;
    int updateCount_ = 0;
};
