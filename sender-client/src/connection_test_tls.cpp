/*
 * Runs one connection test job over a secure socket, built from the job's TLS member on the
 * current coroutine's executor.
 */
#include "connection_test_socket.hpp"

namespace quarn::sender_client::connection_test_detail {

asio::awaitable<ApiResult<ConnectionTestResult>> run_secure_job(TestJob& job) {
  const auto executor = co_await asio::this_coro::executor;
  SecureSocket ws(executor, job.tls);
  auto outcome = co_await connection_test_run(ws, job);
  co_return outcome;
}

}  // namespace quarn::sender_client::connection_test_detail
