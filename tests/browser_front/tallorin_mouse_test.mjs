// The real tallorin's app window against the mouse, on a real X server (Xvfb) with real input:
// files and links dropped from an X drag source as a file manager drags them, the side buttons,
// the middle button's paste, the caption's logo dragged into a field. After each the window is
// as it was: one page, one window, the form unchanged, at most one report. And the ways past the
// page's own guards: a second page, a frame or the history that presents the run's secret.
// Run under xvfb-run with no window manager.
import { test as nodeTest, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { eventually } from "./page_helpers.mjs";
import { browserPages, compiledInService, loadPlaywright, startReportService,
         withTallorinRun } from "./tallorin_session.mjs";
import { xdotool } from "./x_display.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "../..");
const playwright = loadPlaywright(process.env.BROWSER_FRONT_MODULES || here);
const program = process.env.TALLORIN_PROGRAM || path.join(source, "build/ci/bin/tallorin");
const dragSource = process.env.XDND_SOURCE || path.join(source, "build/default/bin/xdnd_source");
const { ports, notOnLoopback } = compiledInService();
const test = (name, body) => nodeTest(name, { skip: notOnLoopback }, body);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let service;
let serviceRoot;
// A web server that a dropped link names: whatever asks it for anything is recorded.
let elsewhere;
const fetchedElsewhere = [];

before(async () => {
  if (notOnLoopback) return;
  serviceRoot = fs.mkdtempSync(path.join(os.tmpdir(), "tallorin-service-"));
  service = await startReportService({ script: path.join(source, "tests/report_service/report_service.py"),
                                       root: serviceRoot, ports });
  elsewhere = http.createServer((request, response) => {
    fetchedElsewhere.push(request.url);
    response.end("<html><body><textarea id=description>elsewhere</textarea><button id=send>send</button></body></html>");
  });
  await new Promise((resolve) => elsewhere.listen(0, "127.0.0.1", resolve));
});

after(async () => {
  await service?.stop();
  elsewhere?.close();
  if (serviceRoot) fs.rmSync(serviceRoot, { recursive: true, force: true });
});

const elsewhereUrl = (name) => `http://127.0.0.1:${elsewhere.address().port}/${name}`;

// One run in an app window, ended and cleaned up whatever the test does.
function withWindow(body, { front = "browser" } = {}) {
  const extra = () => {
    const fetchedBefore = fetchedElsewhere.length;
    return { fetched: () => fetchedElsewhere.slice(fetchedBefore) };
  };
  return withTallorinRun({ program, playwright, service, front, extra }, body);
}

// Chromium's windows that X shows (with no window manager, each is a child of the root).
function shownWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--class", "chromium"], { encoding: "utf8" })
      .split("\n").filter(Boolean).length;
  } catch {
    return 0;  // none found
  }
}

// The window in one look: its pages, its shown windows, the page's document and fields.
async function lookAt(run) {
  const { pages, bounds } = await browserPages(run);
  const inPage = await run.page.evaluate(() => ({
    marked: window.__unchanged === true, url: location.href,
    email: document.querySelector("#email")?.value, description: document.querySelector("#description")?.value,
    box: !!document.querySelector("iframe"),
  })).catch((error) => ({ gone: String(error) }));
  return { ...inPage, pages, windows: shownWindows(), bounds, running: run.child.exitCode === null };
}

async function markPage(run) {
  await run.page.evaluate(() => { window.__unchanged = true; });
  const first = await lookAt(run);
  assert.equal(first.pages.length, 1, "one page");
  assert.equal(first.windows, 1, "one window shown");
  return first;
}

// The window as it was; the browser has had a moment to open what it would open.
async function expectUnchanged(run, first, where, changes = {}) {
  await pause(700);
  const seen = await lookAt(run);
  const { bounds, ...rest } = seen;
  const { bounds: firstBounds, ...expected } = first;
  assert.deepEqual(rest, { ...expected, ...changes }, where);
  assert.ok(run.reports().length <= 1, `${where}: at most one report`);
}

// The centre of an element of the page (of the box's frame with `frame`) on the X screen.
async function onScreen(run, selector, { frame = false, dx = 0 } = {}) {
  const scope = frame ? run.page.frameLocator("iframe").locator(selector) : run.page.locator(selector);
  const box = await scope.first().boundingBox();
  const { bounds } = await lookAt(run);
  return [Math.round(bounds.left + box.x + box.width / 2 + dx), Math.round(bounds.top + box.y + box.height / 2)];
}

// Drags data of the given types from the X drag source onto a point; what the window answered.
function dropAt([x, y], offered) {
  xdotool("mousemove", x, y);
  const args = [String(x), String(y), ...Object.entries(offered).map(([type, data]) => `${type}=${data}`)];
  return JSON.parse(execFileSync(dragSource, args, { encoding: "utf8", timeout: 15000 }));
}

function droppedPayloads(sandbox) {
  const notes = path.join(sandbox.root, "notes.txt");
  fs.writeFileSync(notes, "notes of the user");
  const file = `file://${notes}`;
  const link = elsewhereUrl("dropped-link");
  return [
    // As a file manager offers a file: its address in a URI list, and as text.
    { what: "a file", offered: { "text/uri-list": `${file}\r\n`, "x-special/gnome-copied-files": `copy\n${file}` } },
    // As a browser offers a link.
    { what: "a link", offered: { "text/uri-list": `${link}\r\n`, "_NETSCAPE_URL": `${link}\nlink`,
                                 "text/plain": link, "UTF8_STRING": link } },
  ];
}

test("a file or a link dropped from an X drag source is refused everywhere; plain text goes into a field", async () => {
  assert.ok(process.env.DISPLAY, "runs under Xvfb (xvfb-run)");
  await withWindow(async (run) => {
    const { page } = run;
    await page.fill("#description", "typed by the user");
    const first = await markPage(run);
    const places = [["the paragraph", ".description"], ["the text area", "#description"],
                    ["the e-mail field", "#email"], ["the caption", ".caption-text"]];
    for (const { what, offered } of droppedPayloads(run.sandbox)) {
      for (const [where, selector] of places) {
        const answer = dropAt(await onScreen(run, selector), offered);
        assert.notEqual(answer.target, null, `${what} on ${where}: the window takes part in XDND`);
        assert.equal(answer.accepted, false, `${what} on ${where}: the page refuses it`);
        await expectUnchanged(run, first, `${what} on ${where}`);
      }
    }
    // Plain text still goes where text goes, and nowhere else.
    const plain = { "text/plain": " and dropped", "UTF8_STRING": " and dropped" };
    assert.equal(dropAt(await onScreen(run, ".caption-text"), plain).accepted, false, "plain text on the caption");
    await expectUnchanged(run, first, "plain text on the caption");
    await page.focus("#description");
    await page.press("#description", "End");
    const answer = dropAt(await onScreen(run, "#description"), plain);
    assert.equal(answer.accepted, true, "plain text into the text area");
    await eventually(async () => (await page.inputValue("#description")).includes("and dropped"), "plain text dropped");
    await page.fill("#description", "typed by the user");

    // Over the thank-you box.
    await page.click("#send");
    await page.frameLocator("iframe").locator("#ok").waitFor();
    const onBox = await lookAt(run);
    assert.equal(run.reports().length, 1);
    for (const { what, offered } of droppedPayloads(run.sandbox)) {
      for (const selector of ["#ok", ".message-box-title", ".message-box-logo"]) {
        const answer = dropAt(await onScreen(run, selector, { frame: true }), offered);
        assert.equal(answer.accepted, false, `${what} on the box's ${selector}`);
        await expectUnchanged(run, onBox, `${what} on the box's ${selector}`);
      }
    }
    assert.deepEqual(run.fetched(), [], "no dropped link was fetched");
    xdotool("mousemove", ...await onScreen(run, "#ok", { frame: true }), "click", 1);
    assert.equal(await run.exit(), 0, run.output());
    assert.equal(run.reports().length, 1, "one report");
  });
});

test("the mouse's side buttons and its middle button change nothing, on the form and on the box", async () => {
  await withWindow(async (run) => {
    const { page } = run;
    await page.fill("#description", "typed by the user");
    // What the interface would see of the side buttons.
    await page.evaluate(() => {
      window.__sideButtons = 0;
      for (const type of ["mousedown", "mouseup", "auxclick"]) {
        document.addEventListener(type, (event) => { if (event.button > 2) ++window.__sideButtons; });
      }
    });
    const first = await markPage(run);
    // X's primary selection holds text the user selected in the window: a paragraph's words.
    const paragraph = await onScreen(run, ".description");
    const field = await onScreen(run, "#description");
    const email = await onScreen(run, "#email");
    xdotool("mousemove", ...paragraph, "click", "--repeat", 3, "--delay", 50, 1);
    await pause(200);
    for (const at of [field, email, paragraph]) {
      xdotool("mousemove", ...at, "click", 8, "click", 9, "click", 8, "click", 2, "click", 9, "click", 2);
      await expectUnchanged(run, first, `side and middle buttons at ${at}`);
    }
    assert.equal(await page.evaluate(() => window.__sideButtons), 0, "the interface sees no side button");

    await page.click("#send");
    const box = page.frameLocator("iframe");
    await box.locator("#ok").waitFor();
    const onBox = await lookAt(run);
    for (const selector of ["#ok", "#close"]) {
      xdotool("mousemove", ...await onScreen(run, selector, { frame: true, dx: 1 }), "click", 8, "click", 9, "click", 2,
              "click", 9, "click", 8);
      await expectUnchanged(run, onBox, `side and middle buttons on the box's ${selector}`);
    }
    xdotool("mousemove", ...await onScreen(run, "#ok", { frame: true }), "click", 1);
    assert.equal(await run.exit(), 0, run.output());
    assert.equal(run.reports().length, 1, "one report");
  });
});

// A hand's drag with the first button: pressed, moved across in steps, held still, released.
async function dragWithMouse(from, to) {
  xdotool("mousemove", ...from, "mousedown", 1);
  await pause(150);
  for (let step = 1; step <= 20; ++step) {
    xdotool("mousemove", Math.round(from[0] + (to[0] - from[0]) * step / 20),
            Math.round(from[1] + (to[1] - from[1]) * step / 20));
    await pause(30);
  }
  for (const dx of [2, -2, 1, 0]) {
    xdotool("mousemove", to[0] + dx, to[1]);
    await pause(60);
  }
  xdotool("mouseup", 1);
}

test("the caption's logo dragged into the text area or out of the window carries nothing; the secret is in no report or log", async () => {
  await withWindow(async (run) => {
    const { page } = run;
    await page.fill("#description", "typed by the user");
    const secret = new URL(page.url()).pathname.split("/")[1];
    // A drag that begins carries the logo's address to wherever it ends, inside the window
    // or out of it: the interface sees none begin.
    await page.evaluate(() => {
      window.__drags = [];
      document.addEventListener("dragstart", (event) => { window.__drags.push(Array.from(event.dataTransfer.types)); });
    });
    const first = await markPage(run);
    const logo = await onScreen(run, ".caption-logo");
    await dragWithMouse(logo, await onScreen(run, "#description"));
    await expectUnchanged(run, first, "the logo dragged into the text area");
    await dragWithMouse(logo, [first.bounds.left - 200, first.bounds.top + 100]);
    await expectUnchanged(run, first, "the logo dragged out of the window");
    assert.deepEqual(await page.evaluate(() => window.__drags), [], "no drag began");
    await page.click("#send");
    await page.frameLocator("iframe").locator("#ok").click();
    assert.equal(await run.exit(), 0, run.output());
    assert.equal(run.reports().length, 1);
    assert.equal(JSON.stringify(run.reports()[0]).includes(secret), false, "the report");
    assert.equal(run.sandbox.logs().includes(secret), false, "the log");
  });
});

// Past the page's own guards: what the front itself refuses.
test("the window's page goes nowhere, opens no second page and keeps no history; its own reload works once", async () => {
  await withWindow(async (run) => {
    const { page } = run;
    await page.fill("#description", "typed by the user");
    const first = await markPage(run);
    const start = page.url();
    // Its script goes elsewhere, loads a frame from elsewhere, goes back, loads itself again.
    await page.evaluate((url) => { location.href = url; }, elsewhereUrl("navigated"));
    await expectUnchanged(run, first, "a navigation elsewhere");
    await page.evaluate((url) => {
      const frame = document.createElement("iframe");
      frame.id = "foreign";
      frame.src = url;
      document.body.append(frame);
    }, elsewhereUrl("framed"));
    await pause(700);
    await page.evaluate(() => document.querySelector("#foreign").remove());
    // ... the window's own page in a frame, however its address is spelt; and a page of the
    // server's in a frame that is not a dialog's, which speaks for nobody.
    const spellings = [start, `${start}?again`, start.replace(/index\.html$/, "INDEX.html"),
                       start.replace(/\/index\.html$/, "//index.html"), start.replace(/index\.html$/, "%69ndex.html")];
    const framed = async (url) => {
      await page.evaluate((address) => {
        const frame = document.createElement("iframe");
        frame.id = "again";
        frame.src = address;
        document.body.append(frame);
      }, url);
      await pause(700);
    };
    for (const url of spellings) {
      await framed(url);
      assert.equal(await page.evaluate(() => document.querySelector("#again").contentWindow.location.href), "about:blank",
                   `the window's page in a frame: ${url}`);
      await page.evaluate(() => document.querySelector("#again").remove());
    }
    await framed(new URL("src/common/windows/windowTransparent.html", start).href);
    const speaks = await page.frame({ url: /windowTransparent/ }).evaluate(() => {
      try { return String(Application.Email); } catch (error) { return error.message; }
    });
    assert.match(speaks, /bridge answered 403/, "a frame that is not a dialog's speaks for nobody");
    await page.evaluate(() => document.querySelector("#again").remove());
    await page.evaluate(() => history.back());
    await expectUnchanged(run, first, "history.back()");
    await page.evaluate(() => location.reload());
    await expectUnchanged(run, first, "a reload the program did not ask for");
    // A tab that another client of the browser opens on the window's address (a popup of the
    // page's script or a dropped link opens one the same way).
    const cdp = await run.browser.newBrowserCDPSession();
    await cdp.send("Target.createTarget", { url: start }).catch(() => {});
    await cdp.detach();
    await expectUnchanged(run, first, "a tab on the window's address");
    assert.deepEqual(run.fetched(), [], "nothing fetched from elsewhere");

    // The program's own reload still goes through, once.
    const reloaded = page.waitForEvent("framenavigated", { predicate: (frame) => frame === page.mainFrame() });
    await page.keyboard.press("Control+F5");
    await reloaded;
    await page.locator("#send").waitFor();
    await page.fill("#description", "typed after the reload");
    const again = await markPage(run);
    assert.equal(again.url, start);
    await page.evaluate(() => location.replace(location.href));
    await expectUnchanged(run, again, "the address loaded once more");
    await page.click("#send");
    await page.frameLocator("iframe").locator("#ok").click();
    assert.equal(await run.exit(), 0, run.output());
    assert.equal(run.reports().length, 1, "one report");
    assert.equal(run.reports()[0].description, "typed after the reload");
  });
});

function bridgeStatus(url, { secret, page, body }) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const headers = { "Content-Type": "application/json" };
    if (secret !== undefined) headers["X-Tallorin-Secret"] = secret;
    if (page !== undefined) headers["X-Tallorin-Page"] = page;
    const sent = http.request({ hostname: target.hostname, port: target.port, path: target.pathname,
                                method: "POST", headers }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    sent.on("error", reject);
    sent.end(body);
  });
}

test("the bridge answers the window's document alone: a second document with the secret is refused", async () => {
  await withWindow(async (run) => {
    const { page } = run;
    const url = new URL(page.url());
    const secret = url.pathname.split("/")[1];
    const bridge = `${url.origin}/${secret}/__front__/bridge`;
    const live = await page.evaluate(() => window.__tallorinFront.page);
    assert.match(live, /^[0-9a-f]{32}$/);
    // A second copy of the page, as a tab or a history entry would load it: served, but not
    // the window's document.
    const copy = await (await fetch(page.url())).text();
    assert.match(copy, /"page":null/, "a second copy of the page is named no document");
    const call = (as) => JSON.stringify({ op: "call", object: "Application", name: "SendReport",
                                          args: ["second@example.com", "second"], page: as });
    const cases = [
      { what: "no document", page: undefined, body: call(""), status: 403 },
      { what: "a made-up document", page: "0".repeat(32), body: call("0".repeat(32)), status: 403 },
      { what: "the document in the header, another in the body", page: live, body: call("other"), status: 400 },
    ];
    for (const { what, page: as, body, status } of cases) {
      assert.equal(await bridgeStatus(bridge, { secret, page: as, body }), status, what);
    }
    // After the program's reload the document before it is gone too.
    const reloaded = page.waitForEvent("framenavigated", { predicate: (frame) => frame === page.mainFrame() });
    await page.keyboard.press("Control+F5");
    await reloaded;
    await page.locator("#send").waitFor();
    const now = await page.evaluate(() => window.__tallorinFront.page);
    assert.notEqual(now, live);
    assert.equal(await bridgeStatus(bridge, { secret, page: live, body: call(live) }), 403, "the document before the reload");
    assert.equal(run.reports().length, 0, "no report from any of them");
    const email = JSON.stringify({ op: "get", object: "Application", name: "Email", page: now });
    assert.equal(await bridgeStatus(bridge, { secret, page: now, body: email }), 200, "the window's own document");
  }, { front: "browser-headless" });
});
