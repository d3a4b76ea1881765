#pragma once

#include "platform/foundation/TDWAsyncOperation.h"
#include "platform/http/TDWHttpEnvironment.h"
#include "platform/http/TDWHttpRequest.h"
#include "platform/http/TDWHttpResponse.h"

#include <memory>

class TDWHttpClient;

// One request in the program's asynchronous form: start() it with a completion
// on the main thread, or run() it on a worker thread; the exchange itself runs
// on a thread of the worker pool (TDWWorkerPool).
// The error handed over is the response's own (null for any HTTP answer);
// cancel() ends the exchange within one poll and run() then answers
// TDWHttpError::Cancelled. Its owner cancels it when it goes away.
//
//   auto operation = std::make_shared<TDWHttpOperation>(request);
//   operation->start([](const TDWError &error, const TDWHttpResponse &response) { ... });
class TDWHttpOperation : public TDWAsyncOperation<TDWHttpResponse>
{
public:
    explicit TDWHttpOperation(const TDWHttpRequest &request,
                              const TDWHttpEnvironment &environment = TDWHttpEnvironment::fromProcessEnvironment());
    // On a client of the caller's, whose connection the next request reuses
    // (no new TLS handshake). A client serves one request at a time: hand it
    // to the next operation only once this one has answered, and never after
    // a cancel, which stays with the client.
    TDWHttpOperation(const std::shared_ptr<TDWHttpClient> &client, const TDWHttpRequest &request);
};
