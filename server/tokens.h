// Launcher session tokens: random, bound to one account, short-lived and single-use.
#pragma once

#include <string>
#include <unordered_map>

namespace tharvik::server {

class TokenStore {
 public:
  explicit TokenStore(double ttl_seconds) : ttl_(ttl_seconds) {}
  // A new 256-bit token for the account, as 64 hexadecimal digits.
  std::string issue(long long account_id, double now);
  // The account the token was issued for, consuming it; 0 when unknown or expired.
  long long redeem(const std::string& token, double now);
  void purge(double now);

 private:
  struct Entry {
    long long account_id;
    double expires;
  };
  double ttl_;
  std::unordered_map<std::string, Entry> tokens_;
};

}  // namespace tharvik::server
