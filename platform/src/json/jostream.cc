// JSON::JOStream on the record's own JSON writer.
#include "json/jostream.h"

namespace JSON {

long JOStream::Add(const char* key, double value) { return members_.WriteDouble(key, value); }

long JOStream::Add(const char* key, std::int64_t value) { return members_.WriteInt64(key, value); }

long JOStream::Add(const char* key, int value) { return members_.WriteInt32(key, value); }

VelUnicodeString JOStream::Stringify() const { return members_.ExportToString(); }

}  // namespace JSON
