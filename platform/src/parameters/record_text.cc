// A record's text for hosts, in pieces.
#include "zylplatform/record_text.h"

#include "parameters/json_writer.h"
#include "parameters/value.h"

namespace zylplatform {

bool WriteRecordText(const ZYL::Parameters& record, const TextPieces& write) {
  return ZYL::internal::WriteRecordText(ZYL::internal::Record::Of(record), kRecordTextPieceBytes,
                                        write);
}

}  // namespace zylplatform
