// krw serve: the office's local web screen (server.h).

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "../commands.h"
#include "book_source.h"
#include "krw/host/connection.h"
#include "server.h"

namespace krw::app {
namespace {

// Defines the options of the serve command, checks them and hands them to the server. Port and
// upload limit are first taken as text, so that Run can refuse a bad value with its own message;
// left out, they keep the defaults held in ServeOptions. Run checks everything before it starts
// the server, so a usage error opens neither a port nor the database. The same database address
// goes to the server, for its own connections, and to the book source.
class ServeCommand : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Abre a tela do escritório no navegador: as escriturações importadas, a importação de "
        "arquivos, o formulário do demonstrativo com visualização e downloads, e as unidades. "
        "Só neste computador, com um código de acesso no endereço.");
    app.add_option("--db", options_.db,
                   "sqlite:ARQUIVO ou um caminho (criado na primeira importação), ou "
                   "postgresql://...")
        ->type_name("URL")
        ->required();
    app.add_option("--port", port_text_, "a porta (padrão: 8765; 0: uma livre)")->type_name("N");
    app.add_option("--address", options_.address,
                   "o endereço em que escutar (padrão: 127.0.0.1, só este computador)")
        ->type_name("ENDEREÇO");
    app.add_flag("--open", options_.open, "abre o endereço no navegador");
    app.add_option("--upload-limit", limit_text_,
                   "o tamanho máximo de um envio de arquivos, em MB (padrão: 256)")
        ->type_name("MB");
    app.add_option("--definition", options_.definition,
                   "a definição do relatório (TOML; padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
    app.add_option("--library", options_.library,
                   "a biblioteca do relatório (padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
  }

  std::string MoreHelp(const std::vector<std::string>&) const override {
    return "\nexemplo:\n  krw serve --db sqlite:empresa.db --open\n";
  }

  int Run() override {
    if (!port_text_.empty()) {
      // At most five digits, so stoi stays within int: "99999" is read and then refused by the
      // range, while "-1" and "80a" become -1 and fail the same test.
      const bool digits =
          port_text_.size() <= 5 && port_text_.find_first_not_of("0123456789") == std::string::npos;
      const int port = digits ? std::stoi(port_text_) : -1;
      if (port < 0 || port > 65535) {
        throw UsageError("--port espera um número de 0 a 65535, não '" + port_text_ + "'");
      }
      options_.port = port;
    }
    if (!limit_text_.empty()) {
      // Six digits at most bound the value at 999999; text that is not a number becomes 0 and is
      // refused together with a real 0.
      const bool digits = limit_text_.size() <= 6 &&
                          limit_text_.find_first_not_of("0123456789") == std::string::npos;
      const int megabytes = digits ? std::stoi(limit_text_) : 0;
      if (megabytes < 1) {
        throw UsageError("--upload-limit espera um número de MB de 1 a 999999, não '" +
                         limit_text_ + "'");
      }
      // Megabytes to bytes: 256 becomes 268435456. The cast comes before the shift because 2048
      // already gives 2^31, one more than a 32-bit int holds.
      options_.upload_limit = static_cast<std::size_t>(megabytes) << 20;
    }
    // The server answers only requests for its own address (the Host check): an address that
    // stands for every interface would answer none.
    if (options_.address.empty() || options_.address == "0.0.0.0" || options_.address == "::" ||
        options_.address == "[::]") {
      throw UsageError("--address espera um endereço deste computador (como 192.168.0.10), não '" +
                       options_.address + "'");
    }
    // The success code is returned once Serve comes back; an exception from it passes through to
    // the caller.
    serve::Serve(options_, serve::MakeDatabaseBookSource(options_.db));
    return kExitOk;
  }

 private:
  serve::ServeOptions options_;
  std::string port_text_;
  std::string limit_text_;
};

}  // namespace

std::unique_ptr<Command> MakeServeCommand() {
  return std::make_unique<ServeCommand>();
}

}  // namespace krw::app
