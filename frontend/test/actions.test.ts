import { beforeEach, describe, expect, it, vi } from 'vitest';

import { type Ask, OutputActions } from '../src/actions';
import type { Call } from '../src/bridge';
import { setCatalogue } from '../src/i18n';
import { type ChannelState, type DeviceInfo, Store, emptyDevice } from '../src/state';
import { channel } from './channel_state';

/** A call that records what was sent; while held, answers only when released. */
function fakeCall() {
  const sent: unknown[][] = [];
  const held: (() => void)[] = [];
  let holding = false;
  const call = ((op: string, ...args: unknown[]) => {
    sent.push([op, ...args]);
    return new Promise((resolve) => {
      const answer = () => resolve({ ok: true, code: '', message: '' });
      if (holding) held.push(answer);
      else answer();
    });
  }) as unknown as Call;
  const hold = () => {
    holding = true;
  };
  const release = () => held.splice(0).forEach((answer) => answer());
  return { call, sent, hold, release };
}

/** Questions answered from a script: each answer in turn. */
function fakeAsk(...answers: unknown[]) {
  const asked: string[] = [];
  const ask: Ask = {
    confirm: async (q) => {
      asked.push(q.text);
      return answers.shift() as boolean;
    },
    choose: async <T>(q: { text: string }) => {
      asked.push(q.text);
      return answers.shift() as T | undefined;
    },
  };
  return { ask, asked };
}

function setup(device: Partial<DeviceInfo>, channels: ChannelState[], ...answers: unknown[]) {
  const store = new Store();
  store.state.device = { ...emptyDevice(), ...device };
  store.state.inst = { ...store.state.inst, channels };
  const bridge = fakeCall();
  const questions = fakeAsk(...answers);
  const opened: string[] = [];
  const actions = new OutputActions({
    store,
    call: bridge.call,
    ask: questions.ask,
    openSetupEditor: (file) => opened.push(file),
  });
  return { store, actions, ...bridge, ...questions, opened };
}

const SETUP = { setupFile: 'bench.yaml', setupName: 'Bench', setupOnOrder: [1, 2, 3] };

beforeEach(() => setCatalogue({}));

describe('pressOutput', () => {
  it('switches to the opposite of the known state, off when the state is not known', async () => {
    const { actions, sent } = setup({}, [channel(1, false), channel(2, true), channel(3, true, false)]);
    for (const ch of [1, 2, 3]) await actions.pressOutput(ch);
    expect(sent).toEqual([
      ['SetOutput', 1, true],
      ['SetOutput', 2, false],
      ['SetOutput', 3, false],
    ]);
  });

  it('ignores a second press while the first is under way, and tells when switching ends', async () => {
    const { actions, sent, hold, release } = setup({}, [channel(1, false)]);
    const changes: boolean[] = [];
    actions.onSwitching(() => changes.push(actions.isSwitching(1)));
    hold();
    const first = actions.pressOutput(1);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    await actions.pressOutput(1);
    expect(sent).toHaveLength(1);
    expect(changes).toEqual([true]);
    release();
    await first;
    expect(changes).toEqual([true, false]);
  });

  it.each([
    ['all in order', 'all', [['AllOutputsOn']]],
    ['this one only', 'one', [['SetOutput', 3, true]]],
    ['cancelled', undefined, []],
  ])('asks before breaking the setup power-on order: %s', async (_what, answer, calls) => {
    const { actions, sent, asked } = setup(SETUP, [channel(1, true), channel(2, false), channel(3, false)], answer);
    await actions.pressOutput(3);
    expect(asked).toEqual(['ui.seq.warn']);
    expect(sent).toEqual(calls);
  });

  it('does not ask when the earlier channels are on, or for switching off', async () => {
    const { actions, sent, asked } = setup(SETUP, [channel(1, true), channel(2, true), channel(3, true)]);
    await actions.pressOutput(2);
    expect(asked).toEqual([]);
    expect(sent).toEqual([['SetOutput', 2, false]]);
  });
});

describe('allOn and chooseLabel', () => {
  it('switches all on only after the question is confirmed', async () => {
    const { actions, sent } = setup({}, [], false, true);
    await actions.allOn();
    expect(sent).toEqual([]);
    await actions.allOn();
    expect(sent).toEqual([['AllOutputsOn']]);
  });

  it('sends a chosen label, and nothing when the present one is chosen again', async () => {
    const channels = [{ channel: 1, name: 'CH1', label: 'old', maxVoltage: 0, maxCurrent: 0, voltageFromSetup: false, currentFromSetup: false }];
    const { actions, sent } = setup({ channels, railLabels: ['3V3', '5V'] }, [], '5V', 'old');
    await actions.chooseLabel(1);
    expect(sent).toEqual([['SetChannelLabel', 1, '5V']]);
    sent.length = 0;
    await actions.chooseLabel(1);
    expect(sent).toEqual([]);
  });

  it('while a setup is loaded offers its editor instead of choosing', async () => {
    const { actions, sent, opened } = setup(SETUP, [], true);
    await actions.chooseLabel(1);
    expect(opened).toEqual(['bench.yaml']);
    expect(sent).toEqual([]);
  });
});
