// A small WebDriver client over plain HTTP, enough for the end-to-end suite: sessions, window handles,
// synchronous and asynchronous scripts, elements and screenshots.

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  // `timeoutMs` bounds a request that may never be answered; the others wait for the driver.
  async request(method, path, body, timeoutMs) {
    const response = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
    }).catch((error) => {
      throw error.name === "TimeoutError" ? new Error(`${method} ${path}: no answer within ${timeoutMs} ms`) : error;
    });
    const text = await response.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${path}: not JSON: ${text.slice(0, 200)}`);
    }
    if (!response.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${path}: ${v.error || response.status}: ${v.message || text.slice(0, 200)}`);
    }
    return json.value;
  }

  async waitReady(timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const status = await this.request("GET", "/status");
        if (status && status.ready !== false) return;
      } catch (error) {
        if (Date.now() > end) throw error;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async start(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  async stop() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${id}`).catch(() => {});
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  handles() {
    return this.request("GET", this.s("/window/handles"));
  }

  switchTo(handle) {
    return this.request("POST", this.s("/window"), { handle });
  }

  execute(script, args = []) {
    return this.request("POST", this.s("/execute/sync"), { script, args });
  }

  executeAsync(script, args = []) {
    return this.request("POST", this.s("/execute/async"), { script, args });
  }

  // The first element matching a CSS selector: its WebDriver reference.
  async find(selector) {
    const found = await this.request("POST", this.s("/element"), { using: "css selector", value: selector });
    return found["element-6066-11e4-a52e-4f735466cecf"];
  }

  // The current page's viewport, or one element of it, as PNG bytes. The engine answers only once the
  // window draws, so a hidden window's request would wait forever.
  async screenshot(element, timeoutMs = 20000) {
    const path = this.s(element ? `/element/${element}/screenshot` : "/screenshot");
    const base64 = await this.request("GET", path, undefined, timeoutMs);
    return Buffer.from(base64, "base64");
  }
}
