/*
 * Turns 32 random bytes into a hexadecimal token that is kept in memory with its account and
 * expiry until it is redeemed once or purged.
 */
#include "server/tokens.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>

namespace tharvik::server {

std::string TokenStore::issue(long long account_id, double now) {
  unsigned char raw[32];
  // When no random bytes can be had, the caller gets an empty string and nothing is stored.
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  std::string token;
  token.reserve(64);
  char hex[3];
  for (unsigned char c : raw) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    token += hex;
  }
  purge(now);
  tokens_[token] = Entry{account_id, now + ttl_};
  return token;
}

long long TokenStore::redeem(const std::string& token, double now) {
  if (token.size() != 64) return 0;
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return 0;
  Entry e = it->second;
  // Erased before the expiry test, so a late attempt uses the token up too.
  tokens_.erase(it);
  return e.expires > now ? e.account_id : 0;
}

void TokenStore::purge(double now) {
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    if (it->second.expires <= now)
      it = tokens_.erase(it);
    else
      ++it;
  }
}

}  // namespace tharvik::server
