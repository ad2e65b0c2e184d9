// The framework's page API: window.zorvNative with the command call, events, the current window,
// the application and the framework's other operation groups. Every call is an invoke of the
// operation's full name, so the host's capability check sees each one.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || typeof native.__post !== 'function') return;
  const post = native.__post;

  // The channel hands back the parsed value or the ArrayBuffer itself: nothing is left to unwrap.
  function invoke(name, args) {
    return post(String(name), JSON.stringify(args === undefined ? {} : args));
  }

  // [method, operation, argument names]: the method's positional values become the named
  // arguments of "group.operation". The host's operation table is checked against these lists.
  const lists = /* operation lists */ {
    "event": [
      ["listen", "listen", ["event", "id"]], ["unlisten", "unlisten", ["event", "id"]],
      ["emit", "emit", ["event", "payload"]], ["emitTo", "emit_to", ["target", "event", "payload"]]
    ],
    "window": [
      ["title", "title", []], ["setTitle", "set_title", ["title"]], ["close", "close", []],
      ["minimize", "minimize", []], ["toggleMaximize", "toggle_maximize", []],
      ["toggleMaximizeFromDrag", "toggle_maximize_from_drag", []], ["isMaximized", "is_maximized", []],
      ["isFullscreen", "is_fullscreen", []], ["setFullscreen", "set_fullscreen", ["value"]],
      ["startDragging", "start_dragging", []], ["setFocus", "set_focus", []], ["all", "all", []],
      ["theme", "theme", []], ["innerPosition", "inner_position", []], ["outerPosition", "outer_position", []],
      ["innerSize", "inner_size", []], ["outerSize", "outer_size", []], ["scaleFactor", "scale_factor", []],
      ["currentMonitor", "current_monitor", []], ["primaryMonitor", "primary_monitor", []],
      ["availableMonitors", "available_monitors", []], ["monitorFromPoint", "monitor_from_point", ["x", "y"]],
      ["cursorPosition", "cursor_position", []], ["isAlwaysOnTop", "is_always_on_top", []],
      ["isClosable", "is_closable", []], ["isDecorated", "is_decorated", []], ["isEnabled", "is_enabled", []],
      ["isFocused", "is_focused", []], ["isMaximizable", "is_maximizable", []],
      ["isMinimizable", "is_minimizable", []], ["isMinimized", "is_minimized", []],
      ["isResizable", "is_resizable", []], ["isVisible", "is_visible", []], ["activityName", "activity_name", []],
      ["sceneIdentifier", "scene_identifier", []]
    ],
    "app": [
      ["name", "name", []], ["version", "version", []], ["identifier", "identifier", []],
      ["frameworkVersion", "framework_version", []], ["bundleType", "bundle_type", []],
      ["supportsMultipleWindows", "supports_multiple_windows", []],
      ["registerListener", "register_listener", ["event"]], ["removeListener", "remove_listener", ["event"]]
    ],
    "path": [
      ["resolve", "resolve", ["paths"]], ["resolveDirectory", "resolve_directory", ["directory", "path"]],
      ["normalize", "normalize", ["path"]], ["join", "join", ["paths"]], ["dirname", "dirname", ["path"]],
      ["extname", "extname", ["path"]], ["basename", "basename", ["path", "ext"]],
      ["isAbsolute", "is_absolute", ["path"]]
    ],
    "webview": [
      ["all", "all", []], ["position", "position", []], ["size", "size", []],
      ["toggleDevtools", "toggle_devtools", []]
    ],
    "resources": [["close", "close", ["rid"]]],
    "image": [
      ["create", "new", ["rgba", "width", "height"]], ["fromBytes", "from_bytes", ["bytes"]],
      ["fromPath", "from_path", ["path"]], ["rgba", "rgba", ["rid"]], ["size", "size", ["rid"]]
    ],
    "menu": [
      ["create", "new", ["options"]], ["createDefault", "create_default", []], ["append", "append", ["rid", "items"]],
      ["prepend", "prepend", ["rid", "items"]], ["insert", "insert", ["rid", "items", "position"]],
      ["remove", "remove", ["rid", "item"]], ["removeAt", "remove_at", ["rid", "position"]],
      ["items", "items", ["rid"]], ["get", "get", ["rid", "id"]], ["text", "text", ["rid"]],
      ["setText", "set_text", ["rid", "text"]], ["isEnabled", "is_enabled", ["rid"]],
      ["setEnabled", "set_enabled", ["rid", "enabled"]], ["isChecked", "is_checked", ["rid"]],
      ["setChecked", "set_checked", ["rid", "checked"]], ["setAccelerator", "set_accelerator", ["rid", "accelerator"]],
      ["setIcon", "set_icon", ["rid", "icon"]], ["popup", "popup", ["rid", "at"]],
      ["setAsAppMenu", "set_as_app_menu", ["rid"]], ["setAsWindowMenu", "set_as_window_menu", ["rid"]],
      ["setAsMacWindowMenu", "set_as_mac_window_menu", ["rid"]], ["setAsMacHelpMenu", "set_as_mac_help_menu", ["rid"]]
    ],
    "tray": [
      ["create", "new", ["options"]], ["getById", "get_by_id", ["id"]], ["removeById", "remove_by_id", ["id"]],
      ["setIcon", "set_icon", ["rid", "icon"]], ["setIconAsTemplate", "set_icon_as_template", ["rid", "asTemplate"]],
      ["setIconWithTemplate", "set_icon_with_template", ["rid", "icon", "asTemplate"]],
      ["setMenu", "set_menu", ["rid", "menu"]], ["setShowMenuOnLeftClick", "set_show_menu_on_left_click", ["rid", "onLeft"]],
      ["setTempDirPath", "set_temp_dir_path", ["rid", "path"]], ["setTitle", "set_title", ["rid", "title"]],
      ["setTooltip", "set_tooltip", ["rid", "tooltip"]], ["setVisible", "set_visible", ["rid", "visible"]]
    ]
  } /* end of operation lists */;

  function operations(group) {
    const out = {};
    for (const [method, operation, argumentNames] of lists[group]) {
      out[method] = (...values) => {
        const args = {};
        argumentNames.forEach((key, index) => {
          if (values[index] !== undefined) args[key] = values[index];
        });
        return invoke(group + '.' + operation, args);
      };
    }
    return out;
  }

  // Listeners live in the page, so a reload starts with none and nothing is delivered twice.
  const events = operations('event');
  const listeners = new Map();
  let nextListener = 1;

  async function addListener(event, handler, once) {
    const name = String(event);
    const id = nextListener++;
    await events.listen(name, id);
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, { handler, once });
    return function unlisten() {
      const map = listeners.get(name);
      if (map && map.delete(id)) events.unlisten(name, id).catch(() => {});
    };
  }

  function deliver(event, payloadText) {
    const map = listeners.get(event);
    if (!map) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      payload = null;
    }
    for (const [id, listener] of Array.from(map)) {
      if (listener.once) map.delete(id);
      try {
        listener.handler(payload, event);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const currentWindow = operations('window');
  currentWindow.label = '';

  const api = {
    invoke,
    listen: (event, handler) => addListener(event, handler, false),
    once: (event, handler) => addListener(event, handler, true),
    emit: (event, payload) => events.emit(String(event), payload),
    emitTo: (label, event, payload) => events.emitTo(String(label), String(event), payload),
    window: currentWindow,
    app: operations('app'),
    path: operations('path'),
    webview: operations('webview'),
    resources: operations('resources'),
    image: operations('image'),
    menu: operations('menu'),
    tray: operations('tray'),
  };

  for (const [key, value] of Object.entries(api)) {
    Object.defineProperty(native, key, { value, enumerable: true, configurable: true, writable: true });
  }
  Object.defineProperty(native, '__event', { value: deliver, configurable: true });
  Object.defineProperty(native, '__setLabel', {
    value: (label) => {
      currentWindow.label = String(label);
    },
    configurable: true,
  });
})();
