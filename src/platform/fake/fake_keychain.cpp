#include "platform/fake/fake_keychain.hpp"

#include "common/text.hpp"

namespace kestrova::platform::fake {

void FakeKeychain::enter(Call::Kind kind, std::string_view service, std::string_view account) {
  Call call{kind, std::string(service), std::string(account)};
  CallHook hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    hook = hook_;
  }
  if (hook) hook(call);
}

void FakeKeychain::set_call_hook(CallHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

Result<std::optional<Secret>> FakeKeychain::get(std::string_view service,
                                                std::string_view account) {
  enter(Call::Get, service, account);
  std::lock_guard lock(mutex_);
  if (unavailable_) return fail(std::string(unavailable_text));
  auto found = items_.find(Key(service, account));
  if (found == items_.end()) return std::optional<Secret>();
  if (!text::is_valid_utf8(found->second.reveal())) return fail(std::string(not_utf8_text));
  return std::optional<Secret>(found->second);
}

Status FakeKeychain::set(std::string_view service, std::string_view account,
                         std::string_view secret) {
  enter(Call::Set, service, account);
  std::lock_guard lock(mutex_);
  if (unavailable_) return fail(std::string(unavailable_text));
  if (refuse_writes_) return fail(std::string(refused_text));
  items_.insert_or_assign(Key(service, account), Secret(secret));
  return {};
}

Result<bool> FakeKeychain::remove(std::string_view service, std::string_view account) {
  enter(Call::Remove, service, account);
  std::lock_guard lock(mutex_);
  if (unavailable_) return fail(std::string(unavailable_text));
  if (refuse_writes_) return fail(std::string(refused_text));
  return items_.erase(Key(service, account)) > 0;
}

void FakeKeychain::set_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

void FakeKeychain::refuse_writes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_writes_ = refuse;
}

void FakeKeychain::put(std::string_view service, std::string_view account, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(Key(service, account), Secret(bytes));
}

void FakeKeychain::lose(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  items_.erase(Key(service, account));
}

std::optional<std::string> FakeKeychain::peek(std::string_view service,
                                              std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(Key(service, account));
  if (found == items_.end()) return std::nullopt;
  return std::string(found->second.reveal());
}

std::vector<FakeKeychain::Call> FakeKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeKeychain::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace kestrova::platform::fake
