// The codes the HTTP client returns: libcurl's results, folded into the few
// that tell a caller something apart.
#include <curl/curl.h>

#include "oz/http_client.h"

namespace OZ {

int HttpClient::CodeOf(int curl_result) {
  switch (curl_result) {
    case CURLE_OK:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED:
      return curl_result;
    // A binding to another address or a proxy's handshake: still no
    // connection.
    case CURLE_INTERFACE_FAILED:
    case CURLE_NO_CONNECTION_AVAILABLE:
    case CURLE_PROXY:
      return CURLE_COULDNT_CONNECT;
    // Framing that cannot be read, and heads longer than libcurl takes (100
    // is CURLE_TOO_LARGE from libcurl 8.6 on).
    case CURLE_HTTP2:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case 100:
      return CURLE_WEIRD_SERVER_REPLY;
    case CURLE_HTTP2_STREAM:
      return CURLE_PARTIAL_FILE;
    case CURLE_SEND_ERROR:
      return CURLE_RECV_ERROR;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return CURLE_SSL_CONNECT_ERROR;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return CURLE_PEER_FAILED_VERIFICATION;
    // Everything else belongs to protocols, options and uses the client has
    // none of, or to a libcurl newer than the one it was written for.
    default:
      return CURLE_FAILED_INIT;
  }
}

}  // namespace OZ
