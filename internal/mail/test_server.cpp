/*
 * Runs a Python SMTP server as a child process and reads back what it received. The constructor
 * writes the script into the temporary directory, makes a certificate when TLS is wanted, starts
 * the interpreter and returns once the script has reported that it is ready. Messages then travel
 * one way through a file: the script appends a JSON line for each, and Messages() parses the whole
 * file again on every call. The process output carries only the ready word and the text quoted
 * when something fails.
 */
#include "internal/mail/test_server.h"

#include "pkg/base/file.h"
#include "test/support/expect.h"

namespace tormel::mail {
namespace {

// The controller serves from a thread of its own, so the main thread prints "ready" once start()
// has returned and then sleeps to keep the process alive. A record is written and its file closed
// before "250 OK" goes out, so a client whose message was accepted can already find it in the
// file. "tls" wraps the listening socket through ssl_context, while "starttls" hands the same kind
// of context to the SMTP layer.
constexpr std::string_view kScript = R"PY(
import argparse, asyncio, json, ssl, sys, time, email, email.policy
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

p = argparse.ArgumentParser()
p.add_argument("--port", type=int)
p.add_argument("--out")
p.add_argument("--security")
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--user", default="")
p.add_argument("--password", default="")
a = p.parse_args()

class Handler:
    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        sender = message["From"].addresses[0]
        record = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "auth": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            "raw": raw.decode("latin-1"),
            "headers": {k: str(v) for k, v in message.items()},
            "from_name": sender.display_name,
            "from_addr": sender.addr_spec,
            "to_addr": message["To"].addresses[0].addr_spec,
            "body": message.get_content(),
        }
        with open(a.out, "a") as out:
            out.write(json.dumps(record) + "\n")
        return "250 OK"

def authenticate(server, session, envelope, mechanism, data):
    fine = (mechanism == "PLAIN" and isinstance(data, LoginPassword)
            and data.login == a.user.encode() and data.password == a.password.encode())
    return AuthResult(success=fine, handled=False, auth_data=data)

options = {"enable_SMTPUTF8": True}
context = None
if a.security != "none":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(a.cert, a.key)
if a.security == "starttls":
    options.update(tls_context=context, require_starttls=True)
if a.user:
    options.update(authenticator=authenticate, auth_require_tls=(a.security != "none"))
kwargs = {"ssl_context": context} if a.security == "tls" else {}
controller = Controller(Handler(), hostname="127.0.0.1", port=a.port, server_hostname="mail.test",
                        **kwargs, **options)
controller.start()
print("ready", flush=True)
while True:
    time.sleep(3600)
)PY";

// Debian's own interpreter, for which python3-aiosmtpd is installed; whatever `python3` a
// developer's PATH finds first (a pyenv shim, a virtual environment) may not have it.
constexpr char kDebianPython[] = "/usr/bin/python3";

}  // namespace

MailServer::MailServer(Options options) {
  const std::string script = dir_.Write("smtp_server.py", kScript);
  const std::string out = dir_.Path("messages.jsonl");
  if (!FileExists(kDebianPython)) {
    throw std::runtime_error(fmt::format("{} is not installed; run `make deps`", kDebianPython));
  }
  std::vector<std::string> argv = {kDebianPython, script, "--port",     std::to_string(port()),
                                   "--out",       out,    "--security", options.security};
  // With "none" the script never looks at a certificate, so none is made and certificate() stays
  // empty.
  if (options.security != "none") {
    const std::string cert = dir_.Path("cert.pem");
    const std::string key = dir_.Path("key.pem");
    // -nodes leaves the key unencrypted, because the script loads it without a passphrase.
    test::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                   "-out", cert, "-days", "2", "-subj", "/CN=mail test", "-addext",
                   "subjectAltName=" + options.certificate_names});
    certificate_ = test::Must(ReadFile(cert));
    argv.insert(argv.end(), {"--cert", cert, "--key", key});
  }
  // Without a user the script keeps its empty default and installs no authenticator; a password
  // given alone is ignored.
  if (!options.user.empty()) {
    argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
  }
  Command command = test::ToolCommand(argv);
  command.env.push_back("PYTHONDONTWRITEBYTECODE=1");
  // Started last, when every file named in argv is in place. server_ is declared after dir_, so it
  // is also destroyed before the directory its script writes to.
  server_.emplace(std::move(command));
  // A server that cannot start (a missing module, a port taken) ends at once: no need to wait.
  const auto ended = [&] {
    // The zero timeout turns the wait into a poll: it succeeds only if the process has already
    // exited.
    return server_->process().Wait(Context().WithTimeout(Duration::zero())).ok();
  };
  const bool ready = test::Eventually(
      [&] { return server_->output().find("ready") != std::string::npos || ended(); });
  // The wait above is also satisfied by an exit, so the process must be found still running before
  // the server counts as started.
  if (!ready || ended()) {
    throw std::runtime_error("the SMTP server did not start:\n" + server_->output());
  }
}

// Cuts one line at a time off the front of the view. For `{"a":1}\n\n{"b"` it returns one record:
// the blank line is skipped and the unfinished tail is left alone.
std::vector<json::Value> WholeRecords(std::string_view jsonl) {
  std::vector<json::Value> records;
  for (size_t end = jsonl.find('\n'); end != std::string_view::npos; end = jsonl.find('\n')) {
    if (end > 0) records.push_back(test::Must(json::Parse(jsonl.substr(0, end))));
    jsonl.remove_prefix(end + 1);
  }
  return records;
}

std::vector<json::Value> MailServer::Messages() const {
  // The script creates the file with its first message, so a failed read means that nothing has
  // arrived yet.
  const Result<std::string> text = ReadFile(dir_.Path("messages.jsonl"));
  if (!text.ok()) return {};
  return WholeRecords(*text);
}

// `count` starts at 1 and covers all messages since the server started, not those since the last
// call.
json::Value MailServer::WaitForMessage(size_t count) const {
  if (!test::Eventually([&] { return Messages().size() >= count; })) {
    throw std::runtime_error("no message arrived:\n" + server_->output());
  }
  // Reading again is fine because the file only grows: a record keeps its index.
  return Messages()[count - 1];
}

}  // namespace tormel::mail
