#include "quarn/ui/native_menu/native_app_menu.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "native_menu/menu_event_channel.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::ui::native_menu {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool is_control(char32_t scalar) { return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F); }

// Where the fixed entries of the application menu stand (menu 0); the layout below
// builds them in this order, with separators between the groups.
enum AppMenuEntry : std::size_t {
  kAboutEntry = 0,
  kAccountEntry = 2,
  kAccountSettingsEntry = 3,
  kSettingsEntry = 5,
  kGlossariesEntry = 6,
  kProfilesEntry = 7,
  kSignOutEntry = 9,
  kQuitEntry = 11,
};

struct RegisteredItem {
  std::string id;
  AppMenuAction action;
};

struct BuiltMenu {
  MenuBar bar;
  std::vector<RegisteredItem> ids;  // in registration order: {n} of each id is its index
};

// One full description of the bar for a model. Every item carrying an action gets the
// id "vestralink:{generation}:{n}", n counting the ids registered before it, so a
// model of the same structure gives the same ids within one generation.
class MenuBuilder {
 public:
  MenuBuilder(const AppMenuModel& model, std::uint64_t generation) : model_(model), generation_(generation) {}

  BuiltMenu build() && {
    built_.bar.menus.push_back(application_menu());
    for (const AppMenuGroup& group : model_.groups) {
      MenuEntry menu = submenu(menu_text(group.title), true);
      for (const AppMenuItem& item : group.items) {
        menu.entries.push_back(item_entry(item.action, menu_text(item.label), menu_action_state(model_, item.action)));
      }
      built_.bar.menus.push_back(std::move(menu));
    }
    return std::move(built_);
  }

 private:
  static MenuEntry submenu(std::string text, bool enabled) {
    return MenuEntry{.kind = MenuEntryKind::submenu, .text = std::move(text), .enabled = enabled};
  }
  static MenuEntry separator() { return MenuEntry{.kind = MenuEntryKind::separator, .enabled = false}; }

  MenuEntry item_entry(const AppMenuAction& action, std::string text, bool enabled,
                       MenuEntryKind kind = MenuEntryKind::item) {
    MenuEntry entry{.kind = kind,
                    .id = fmt::format("vestralink:{}:{}", generation_, built_.ids.size()),
                    .text = std::move(text),
                    .enabled = enabled};
    built_.ids.push_back(RegisteredItem{.id = entry.id, .action = action});
    return entry;
  }

  MenuEntry fixed_item(AppMenuActionKind kind) {
    return item_entry(kind, std::string(menu_entry_text(kind)), menu_action_state(model_, kind));
  }

  // "Über Vestralink" · — · account · "Profileinstellungen …" · — · "Einstellungen …" ·
  // "Glossare …" · "Serverprofil" · — · "Abmelden" · — · "Vestralink beenden" (the
  // AppMenuEntry indices).
  MenuEntry application_menu() {
    MenuEntry app = submenu(std::string(kAppMenuTitle), true);
    app.entries.push_back(fixed_item(AppMenuActionKind::about));
    app.entries.push_back(separator());
    app.entries.push_back(MenuEntry{
        .kind = MenuEntryKind::info,
        .text = model_.account_label ? menu_text(*model_.account_label) : std::string(kSignedOutText),
        .enabled = false});
    app.entries.push_back(fixed_item(AppMenuActionKind::account_settings));
    app.entries.push_back(separator());
    app.entries.push_back(fixed_item(AppMenuActionKind::settings));
    app.entries.push_back(fixed_item(AppMenuActionKind::glossaries));
    app.entries.push_back(profiles_submenu());
    app.entries.push_back(separator());
    app.entries.push_back(fixed_item(AppMenuActionKind::sign_out));
    app.entries.push_back(separator());
    app.entries.push_back(fixed_item(AppMenuActionKind::quit));
    return app;
  }

  MenuEntry profiles_submenu() {
    MenuEntry profiles =
        submenu(std::string(kProfileSubmenuTitle), model_.account_label.has_value() && model_.sign_out_enabled);
    for (const ServerProfileMenuItem& profile : model_.server_profiles) {
      const AppMenuAction action = AppMenuAction::switch_profile(profile.id_text);
      // The active profile stays enabled so that its mark reads clearly; choosing it
      // again is refused by menu_action_state.
      MenuEntry entry = item_entry(action, menu_text(profile.name),
                                   profile.is_active || menu_action_state(model_, action), MenuEntryKind::check);
      entry.checked = profile.is_active;
      profiles.entries.push_back(std::move(entry));
    }
    return profiles;
  }

  const AppMenuModel& model_;
  std::uint64_t generation_;
  BuiltMenu built_;
};

// Texts and enabled states can change in place while these stay: the profiles (by id,
// in order), the menus' titles and their items' actions.
bool same_structure(const AppMenuModel& a, const AppMenuModel& b) {
  const bool same_profiles = std::ranges::equal(a.server_profiles, b.server_profiles, {},
                                                &ServerProfileMenuItem::id_text, &ServerProfileMenuItem::id_text);
  return same_profiles && std::ranges::equal(a.groups, b.groups, [](const AppMenuGroup& x, const AppMenuGroup& y) {
           return x.title == y.title &&
                  std::ranges::equal(x.items, y.items, {}, &AppMenuItem::action, &AppMenuItem::action);
         });
}

bool shows_differently(const MenuEntry& installed, const MenuEntry& next) {
  return installed.text != next.text || installed.enabled != next.enabled;
}

}  // namespace

std::string menu_text(std::string_view label) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < label.size() && kept < kMenuTextMaxCharacters) {
    const std::size_t start = pos;
    const std::optional<char32_t> scalar = core::utf8::decode(label, pos);
    if (!scalar) {
      pos = start + 1;
      core::utf8::append(out, kReplacementCharacter);
      ++kept;
      continue;
    }
    if (is_control(*scalar)) continue;
    out.append(label.substr(start, pos - start));
    ++kept;
  }
  return out;
}

const MenuEntry* find_menu_entry(const MenuBar& bar, const MenuEntryPath& path) {
  if (path.menu >= bar.menus.size()) return nullptr;
  const std::vector<MenuEntry>& entries = bar.menus[path.menu].entries;
  if (path.entry >= entries.size()) return nullptr;
  const MenuEntry& entry = entries[path.entry];
  if (!path.child) return &entry;
  return *path.child < entry.entries.size() ? &entry.entries[*path.child] : nullptr;
}

MenuEntry* find_menu_entry(MenuBar& bar, const MenuEntryPath& path) {
  return const_cast<MenuEntry*>(find_menu_entry(static_cast<const MenuBar&>(bar), path));
}

struct NativeAppMenu::State {
  std::shared_ptr<NativeMenuBackend> backend;
  std::shared_ptr<MenuEventChannel> channel;
  AppMenuModel model;                // the model the installed bar was built from
  MenuBar installed;                 // the bar as last applied
  std::vector<RegisteredItem> ids;   // the id table of the installed bar
  std::uint64_t generation = 0;      // full builds so far
  bool rebuild_pending = false;      // the backend failed: its bar is not known to match

  std::expected<void, std::string> full_build(const AppMenuModel& next) {
    ++generation;
    ids.clear();
    rebuild_pending = true;
    BuiltMenu built = MenuBuilder(next, generation).build();
    if (auto applied = backend->set_bar(built.bar); !applied) return applied;
    installed = std::move(built.bar);
    ids = std::move(built.ids);
    rebuild_pending = false;
    return {};
  }

  // Same structure, so the same ids: only changed texts and enabled states go to the
  // backend.
  std::expected<void, std::string> update_in_place(const AppMenuModel& next) {
    BuiltMenu built = MenuBuilder(next, generation).build();
    for (std::size_t m = 0; m < built.bar.menus.size(); ++m) {
      const std::vector<MenuEntry>& entries = built.bar.menus[m].entries;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (auto updated = update({m, e, std::nullopt}, entries[e]); !updated) return updated;
        for (std::size_t c = 0; c < entries[e].entries.size(); ++c) {
          if (auto updated = update({m, e, c}, entries[e].entries[c]); !updated) return updated;
        }
      }
    }
    installed = std::move(built.bar);
    ids = std::move(built.ids);
    return {};
  }

  std::expected<void, std::string> update(const MenuEntryPath& path, const MenuEntry& next) {
    MenuEntry* current = find_menu_entry(installed, path);
    if (current != nullptr && !shows_differently(*current, next)) return {};
    if (auto updated = backend->update_entry(path, next); !updated) return updated;
    if (current != nullptr) {
      current->text = next.text;
      current->enabled = next.enabled;
    }
    return {};
  }

  // Every time, so that a mark a platform menu toggled on a click is put right at once.
  void put_check_marks() {
    for (std::size_t k = 0; k < model.server_profiles.size(); ++k) {
      const MenuEntryPath path{0, kProfilesEntry, k};
      const bool checked = model.server_profiles[k].is_active;
      backend->set_checked(path, checked);
      if (MenuEntry* entry = find_menu_entry(installed, path)) entry->checked = checked;
    }
  }

  std::vector<AppMenuAction> take_actions() {
    std::vector<AppMenuAction> actions;
    const std::uint64_t current = channel->change();
    for (const MenuEvent& event : channel->take_all()) {
      if (event.change != current) continue;
      const auto registered = std::ranges::find(ids, event.item_id, &RegisteredItem::id);
      if (registered == ids.end() || !menu_action_state(model, registered->action)) continue;
      actions.push_back(registered->action);
      // Whatever else was chosen in this frame was chosen for the profile or the account
      // that this action leaves.
      const AppMenuActionKind kind = registered->action.kind();
      if (kind == AppMenuActionKind::switch_profile || kind == AppMenuActionKind::sign_out) break;
    }
    return actions;
  }
};

NativeAppMenu::NativeAppMenu(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeAppMenu::NativeAppMenu(NativeAppMenu&&) noexcept = default;
NativeAppMenu& NativeAppMenu::operator=(NativeAppMenu&&) noexcept = default;
NativeAppMenu::~NativeAppMenu() = default;

const AppMenuModel& NativeAppMenu::model() const {
  static const AppMenuModel none;
  return state_ != nullptr ? state_->model : none;
}

std::uint64_t NativeAppMenu::generation() const { return state_ != nullptr ? state_->generation : 0; }

std::expected<NativeAppMenu, std::string> install_native_menu(std::shared_ptr<NativeMenuBackend> backend,
                                                              MenuRepaintRequest repaint,
                                                              const AppMenuModel& first) {
  if (backend == nullptr) return std::unexpected(std::string(kNoWindowError));
  auto state = std::make_unique<NativeAppMenu::State>();
  state->backend = std::move(backend);
  state->channel = std::make_shared<MenuEventChannel>(std::move(repaint));
  if (auto built = state->full_build(first); !built) return std::unexpected(std::move(built.error()));
  state->model = first;
  if (auto attached = state->backend->attach(MenuClickSink(state->channel)); !attached) {
    return std::unexpected(std::move(attached.error()));
  }
  return NativeAppMenu(std::move(state));
}

std::expected<std::vector<AppMenuAction>, std::string> sync_native_menu(NativeAppMenu& menu,
                                                                        const AppMenuModel& model) {
  if (menu.state_ == nullptr) return std::vector<AppMenuAction>{};
  NativeAppMenu::State& state = *menu.state_;
  if (state.rebuild_pending || model != state.model) {
    // Clicks made until now were made on a menu that no longer describes the window.
    state.channel->advance();
    auto applied = !state.rebuild_pending && same_structure(state.model, model) ? state.update_in_place(model)
                                                                                 : state.full_build(model);
    if (!applied) {
      state.rebuild_pending = true;
      return std::unexpected(std::move(applied.error()));
    }
    state.model = model;
  }
  state.put_check_marks();
  return state.take_actions();
}

float draw_native_menu(NativeAppMenu& menu) { return menu.state_ != nullptr ? menu.state_->backend->draw() : 0.0F; }

}  // namespace quarn::ui::native_menu
