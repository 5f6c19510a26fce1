// The phone's page: its glass, its keys, its console and its controls, over one WebSocket to
// velmora-emu (emulator/frontend/web_protocol.h says what goes over it). The page's address
// carries its token in its first part, so every address made relative to it carries it too.

const $ = (id) => document.getElementById(id);
const glass = $('glass');
const context = glass.getContext('2d');
const consolePane = $('console');
const kMaxConsoleLines = 2000;

let socket = null;
let hello = null;       // the board's first message: the glass's colours, the keyboard's keys
let status = null;      // the newest status
let ended = false;
const holders = new Map();  // a key's name -> what holds it down (pointers, keyboard keys)

// The link to the board

function connect() {
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.addEventListener('message', (e) => {
    if (typeof e.data === 'string') received(JSON.parse(e.data));
    else drawGlass(new Uint8Array(e.data));
  });
  socket.addEventListener('close', () => {
    if (ended) return;
    $('st-run').textContent = 'disconnected: trying again';
    $('st-run').classList.add('off');
    setTimeout(connect, 1000);
  });
}

function send(command) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(command);
}

function received(message) {
  switch (message.type) {
    case 'hello':  // the console's last lines follow: what a connection before showed
      hello = message;
      consolePane.replaceChildren();
      setUpKeyboard();
      break;
    case 'status':
      showStatus(message);
      break;
    case 'console':
      addConsole(message);
      break;
    case 'end':
      end(message.why);
      break;
  }
}

// The glass: 96 x 65 pixels, eight a byte, the first in the top bit; 1 is dark.

function rgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function drawGlass(bits) {
  if (!hello) return;
  const { width, height } = hello.glass;
  const dark = rgb(hello.glass.dark), light = rgb(hello.glass.light);
  const image = context.createImageData(width, height);
  for (let i = 0; i < width * height; i++) {
    const on = (bits[i >> 3] >> (7 - (i & 7))) & 1;
    image.data.set(on ? dark : light, i * 4);
    image.data[i * 4 + 3] = 255;
  }
  context.putImageData(image, 0, 0);
}

function setGlassSize(scale) {
  document.documentElement.style.setProperty('--glass-scale', scale);
  $('picture').href = `glass.png?scale=${scale}`;
}

// The status and the controls that follow it

function showStatus(s) {
  status = s;
  $('st-time').textContent = `time ${s.time.toFixed(1)} s`;
  $('st-speed').textContent = s.speed === null ? 'speed –' : `speed x${s.speed.toFixed(2)}`;
  $('st-battery').textContent = `battery ${s.battery_mv} mV`;
  $('st-charger').textContent = s.charger ? 'charger plugged' : 'charger unplugged';
  $('st-power').textContent = s.on ? 'phone on' : 'phone off';
  const run = $('st-run');
  run.textContent = s.paused ? 'paused' : s.held.length ? `held ${s.held.join(' ')}` : 'running';
  run.classList.remove('off');
  $('charger').textContent = s.charger ? 'Unplug the charger' : 'Plug in the charger';
  $('pause').textContent = s.paused ? 'Resume' : 'Pause';
  $('speed').value = s.pace;
  const battery = $('battery');
  if (document.activeElement !== battery) battery.value = s.battery_mv;
}

function end(why) {
  ended = true;
  document.body.classList.add('ended');
  const run = $('st-run');
  run.textContent = `ended: ${why}`;
  run.classList.add('off');
  note(`the run has ended: ${why}`);
}

// The console of channel 10, in the firmware's colours

function addConsole(message) {
  const atBottom = consolePane.scrollHeight - consolePane.scrollTop - consolePane.clientHeight < 4;
  if (message.skipped) note(`${message.skipped} lines were too many to show`);
  for (const line of message.lines) {
    const row = document.createElement('div');
    if (line.note !== undefined) {
      row.className = 'note';
      row.textContent = line.note;
    } else {
      for (const span of line.spans) row.append(coloured(span));
    }
    consolePane.append(row);
  }
  while (consolePane.childElementCount > kMaxConsoleLines) consolePane.firstElementChild.remove();
  if (atBottom) consolePane.scrollTop = consolePane.scrollHeight;
}

function coloured(span) {
  if (span.fg === undefined && span.bg === undefined && !span.bold)
    return document.createTextNode(span.text);
  const element = document.createElement('span');
  element.textContent = span.text;
  if (span.fg !== undefined) element.classList.add(`fg${span.fg}`);
  if (span.bg !== undefined) element.classList.add(`bg${span.bg}`);
  if (span.bold) element.classList.add('bold');
  return element;
}

function note(text) {
  addConsole({ skipped: 0, lines: [{ note: `» ${text}` }] });
}

// The phone's keys: down while a pointer or a keyboard key holds them

function hold(key, holder) {
  let set = holders.get(key);
  if (!set) holders.set(key, (set = new Set()));
  if (set.has(holder)) return;
  set.add(holder);
  if (set.size === 1) {
    send(`key ${key} down`);
    buttonOf(key)?.classList.add('down');
  }
}

function letGo(key, holder) {
  const set = holders.get(key);
  if (!set || !set.delete(holder) || set.size) return;
  send(`key ${key} up`);
  buttonOf(key)?.classList.remove('down');
}

function letGoOfEverything() {
  for (const [key, set] of holders) for (const holder of [...set]) letGo(key, holder);
}

function buttonOf(key) {
  return document.querySelector(`.keypad button[data-key="${key}"]`);
}

for (const button of document.querySelectorAll('.keypad button[data-key]')) {
  const key = button.dataset.key;
  button.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    button.setPointerCapture(e.pointerId);
    hold(key, `pointer ${e.pointerId}`);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
    button.addEventListener(type, (e) => letGo(key, `pointer ${e.pointerId}`));
  button.addEventListener('contextmenu', (e) => e.preventDefault());
}

// The keyboard, with the terminal view's bindings (the board sends them)

function bindingOf(e) {
  if (!hello || e.ctrlKey || e.metaKey || e.altKey) return undefined;
  const map = hello.keyboard;
  return map[e.key] ?? (e.key.length === 1 ? map[e.key.toLowerCase()] : undefined);
}

function typing(e) {
  return e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
}

const actions = {
  charger: () => send(status?.charger ? 'charger unplug' : 'charger plug'),
  'brown-out': () => send('brown-out'),
  picture: () => $('picture').click(),
  type: () => $('line').focus(),
};

document.addEventListener('keydown', (e) => {
  if (typing(e)) {
    if (e.key === 'Escape') e.target.blur();
    return;
  }
  const binding = bindingOf(e);
  if (binding === undefined) return;
  e.preventDefault();
  if (e.repeat) return;
  if (binding.startsWith('KEY_')) hold(binding, `keyboard ${e.code}`);
  else actions[binding]?.();
});

document.addEventListener('keyup', (e) => {
  const binding = bindingOf(e);
  if (binding?.startsWith('KEY_')) letGo(binding, `keyboard ${e.code}`);
});

window.addEventListener('blur', letGoOfEverything);

function setUpKeyboard() {
  const glyphs = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };
  const words = {
    charger: 'plugs or unplugs the charger',
    'brown-out': 'raises a brown-out',
    picture: 'takes a picture',
    type: 'types a line',
  };
  const keys = [], others = [];
  for (const [key, what] of Object.entries(hello.keyboard)) {
    const shown = glyphs[key] ?? key;
    if (what.startsWith('KEY_')) {
      keys.push(shown);
      const button = buttonOf(what);
      if (button && !button.title.includes('keyboard')) button.title += ` (keyboard: ${shown})`;
    } else {
      others.push(`${shown} ${words[what] ?? what}`);
    }
  }
  $('help').textContent = `Keyboard: ${keys.join(' ')} are the phone's keys, held while held; ` +
    `${others.join(', ')}.`;
  $('line').maxLength = hello.max_line;
  $('battery').max = hello.max_battery_mv;
}

// The controls

$('charger').addEventListener('click', actions.charger);
$('brown-out').addEventListener('click', actions['brown-out']);
$('pause').addEventListener('click', () => send(status?.paused ? 'resume' : 'pause'));
$('speed').addEventListener('change', (e) => send(`speed ${e.target.value}`));
$('battery-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const mv = Number($('battery').value);
  if (Number.isInteger(mv) && mv >= 0 && mv <= (hello?.max_battery_mv ?? 10000))
    send(`battery ${mv}`);
});
$('send').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = $('line');
  const text = input.value;
  if (!text) return;
  if (new TextEncoder().encode(text).length > (hello?.max_line ?? 255)) {
    note(`not sent: a line takes at most ${hello?.max_line ?? 255} bytes`);
    return;
  }
  send(`line ${text}`);
  input.value = '';
});
$('size').addEventListener('input', (e) => setGlassSize(e.target.value));

setGlassSize($('size').value);
connect();
