/*
 * Owner trees of named components, where the owner frees what it owns and tells linked components
 * when one goes away. InsertComponent and RemoveComponent move components between owners, checking
 * names and notifying the owner's family. FreeNotification links components that are not siblings
 * in both directions. The destructor runs in a fixed order: first it marks the subtree as
 * destroying, then it breaks and reports its links, then it frees what it owns, then it leaves its
 * owner.
 */
#include "platform/rtl/Components.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace plat {

namespace {

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

bool IsIdentifier(const std::string& s) {
  return !s.empty() && IsIdentStart(s[0]) && std::all_of(s.begin() + 1, s.end(), IsIdentChar);
}

// Removes only the first match, and does nothing when the item is absent.
void Erase(std::vector<TComponent*>& list, TComponent* item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marking the whole subtree first lets every handler called below already see csDestroying on
  // this component and on what it owns.
  Destroying();
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    // Dropping the watcher's back-link before telling it means its handler never finds this
    // component in its own list.
    other->RemoveNotification(this);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  // The owner's RemoveComponent tells the remaining siblings before unlinking this component.
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* instance = components_.back();
    // A component that others watch leaves through RemoveComponent, so that
    // its siblings hear of it before it is gone.
    if (instance->state_.Contains(csFreeNotification)) {
      RemoveComponent(instance);
    } else {
      Remove(instance);
    }
    // The instance is deleted at the end of the iteration. Its owner_ is already null, so its
    // destructor does not call RemoveComponent on this component again.
    std::unique_ptr<TComponent> owned(instance);
  }
}

void TComponent::SetName(const std::string& NewName) {
  if (name_ == NewName) return;
  if (!NewName.empty() && !IsIdentifier(NewName)) {
    throw EComponentError("'" + NewName + "' is not a valid component name");
  }
  if (owner_ != nullptr) {
    owner_->ValidateRename(this, name_, NewName);
  } else {
    // With a null AComponent the base check passes, so a name without an owner is only checked as
    // an identifier.
    ValidateRename(nullptr, name_, NewName);
  }
  name_ = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName,
                                const std::string& NewName) {
  // The SameText test lets a rename that only changes case through, since FindComponent would
  // otherwise find the component itself.
  if (AComponent != nullptr && !SameText(CurName, NewName) && AComponent->owner_ == this &&
      FindComponent(NewName) != nullptr) {
    throw EComponentError("A component named " + NewName + " already exists");
  }
}

TComponent* TComponent::Components(int32_t Index) const {
  if (Index < 0 || Index >= ComponentCount()) {
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return components_[static_cast<size_t>(Index)];
}

int32_t TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  const auto& list = owner_->components_;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // An empty name never matches, so any number of unnamed components can share an owner.
  if (AName.empty()) return nullptr;
  for (TComponent* component : components_) {
    if (SameText(component->name_, AName)) return component;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // Inserting a component into its present owner is a no-op, not a duplicate-name error.
  if (AComponent == nullptr || AComponent->owner_ == this) return;
  PLAT_ASSERT(AComponent != this, "A component cannot own itself");
  // Checked here and not only on rename: two owned components of one name
  // would make FindComponent and component text ambiguous.
  if (FindComponent(AComponent->name_) != nullptr) {
    throw EComponentError("A component named " + AComponent->name_ + " already exists");
  }
  // The old owner's family is notified with opRemove before the new owner's family hears opInsert.
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  Insert(AComponent);
  if (state_.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ != this) return;
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  components_.push_back(AComponent);
  AComponent->owner_ = this;
}

void TComponent::Remove(TComponent* AComponent) {
  Erase(components_, AComponent);
  AComponent->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Siblings are not listed, only flagged, because the owner's Notification walk already reaches
  // them.
  if (owner_ == nullptr || AComponent->owner_ != owner_) {
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end()) {
      freeNotifies_.push_back(AComponent);
      // The recursion makes the link mutual. a lists b and calls b->FreeNotification(a); b lists a
      // and calls a->FreeNotification(b); there b is already listed, so the recursion stops.
      AComponent->FreeNotification(this);
    }
  }
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  // A free notification is listed on both sides and flags both: where
  // either side was never flagged, neither lists the other. Every sibling
  // of a removed field asks this, and fields are not flagged.
  if (!state_.Contains(csFreeNotification) || !AComponent->state_.Contains(csFreeNotification))
    return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  Erase(freeNotifies_, AComponent);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // The calls may free or remove owned components; walk down and re-clamp.
  auto i = static_cast<int32_t>(components_.size()) - 1;
  while (i >= 0) {
    TComponent* component = components_[static_cast<size_t>(i)];
    // One whose call could change nothing (see SetNotificationInert): no
    // link to forget, nothing owned to tell.
    if (!component->notificationInert_ || component->state_.Contains(csFreeNotification) ||
        !component->components_.empty())
      component->Notification(AComponent, Operation);
    --i;
    // Example: with 5 owned components and i=4, suppose the call frees two of them. The size drops
    // to 3 and i drops to 3, which is clamped to 2, so the walk never reads past the end.
    if (i >= static_cast<int32_t>(components_.size()))
      i = static_cast<int32_t>(components_.size()) - 1;
  }
}

void TComponent::Loaded() {
  state_.Exclude(csLoading);
}

void TComponent::SetDesigning(bool Value) {
  if (Value) {
    state_.Include(csDesigning);
  } else {
    state_.Exclude(csDesigning);
  }
  // The flag reaches every descendant recursively.
  for (TComponent* component : components_) component->SetDesigning(Value);
}

void TComponent::Destroying() {
  // This guard means a subtree that its owner has already marked is not walked a second time.
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* component : components_) component->Destroying();
}

}  // namespace plat
