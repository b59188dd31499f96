// Injected into both windows at document creation, after qwebchannel.js. Defines window.__BRANSEL__.
(function () {
  "use strict";
  if (window.__BRANSEL__) return;
  var label = "@WINDOW_LABEL@";
  var followPill = "@FOLLOW_PILL@" === "true";
  var pending = new Map();
  var handlers = new Map();
  var nextCall = 1;
  var native = null;

  function deliver(event, json) {
    var list = handlers.get(event);
    if (!list) return;
    var payload = JSON.parse(json);
    Array.from(list.values()).forEach(function (handler) { call(handler, payload); });
  }

  var ready = new Promise(function (resolve) {
    function connect() {
      if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
        setTimeout(connect, 2);
        return;
      }
      new QWebChannel(qt.webChannelTransport, function (channel) {
        native = channel.objects.bransel;
        native.answered.connect(function (id, ok, json) {
          var call = pending.get(id);
          if (!call) return;
          pending.delete(id);
          var value = JSON.parse(json);
          if (ok) call.resolve(value); else call.reject(value);
        });
        native.emitted.connect(deliver);
        resolve();
      });
    }
    connect();
  });

  function invoke(command, args) {
    return ready.then(function () {
      return new Promise(function (resolve, reject) {
        var id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        var json = bytes ? "null" : JSON.stringify(args === undefined ? {} : args);
        native.invoke(id, String(command), json === undefined ? "null" : json, bytes);
      });
    });
  }

  function call(handler, payload) {
    try { handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
  }

  function listen(event, handler) {
    // Events that arrive while the listen is answered are kept and handed over with the id.
    if (!handlers.has(event)) handlers.set(event, new Map());
    var early = [];
    var placeholder = {};
    handlers.get(event).set(placeholder, function (payload) { early.push(payload); });
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      var list = handlers.get(event);
      list.delete(placeholder);
      list.set(id, handler);
      early.forEach(function (payload) { call(handler, payload); });
      return function unlisten() {
        list.delete(id);
        invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
      };
    }, function (error) {
      handlers.get(event).delete(placeholder);
      throw error;
    });
  }

  // A translucent window is shaped to its pill where no compositor runs: the page tells the pill's box
  // each time it may have changed (the pill's size or the window's, the pill coming, going, fading
  // out or ending a transition), and nothing while nothing changes.
  function reportPill() {
    var observed = null;
    var sent = null;
    var sizes = new ResizeObserver(report);
    function report() {
      var pill = document.querySelector("[data-overlay-pill]");
      if (pill !== observed) {
        if (observed) sizes.unobserve(observed);
        if (pill) sizes.observe(pill, { box: "border-box" });
        observed = pill;
      }
      var r = pill && pill.getAttribute("data-overlay-pill") !== "fading" ? pill.getBoundingClientRect() : null;
      var box = r ? [r.x, r.y, r.width, r.height].join(" ") : "";
      if (box === sent) return;
      sent = box;
      if (r) native.pill_shown(r.x, r.y, r.width, r.height); else native.pill_hidden();
    }
    sizes.observe(document.documentElement);
    new MutationObserver(report).observe(document.documentElement,
      { subtree: true, childList: true, attributes: true, attributeFilter: ["data-overlay-pill"] });
    document.addEventListener("transitionend", function (event) {
      if (event.target === observed) report();
    });
    report();
  }

  if (followPill) {
    ready.then(function () {
      if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", reportPill);
      else reportPill();
    });
  }

  Object.defineProperty(window, "__BRANSEL__", {
    value: Object.freeze({ ready: ready, windowLabel: label, invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();
