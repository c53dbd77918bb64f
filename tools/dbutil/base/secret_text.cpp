#include "base/secret_text.h"

#include <cstring>

namespace dbutil {

SecretText::~SecretText() { Wipe(buffer_, sizeof buffer_); }

SecretText::SecretText(SecretText&& other) noexcept {
  std::memcpy(buffer_, other.buffer_, sizeof buffer_);
  Wipe(other.buffer_, sizeof other.buffer_);
}

bool SecretText::operator==(const SecretText& other) const {
  return std::strcmp(buffer_, other.buffer_) == 0;
}

void Wipe(void* data, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace dbutil
