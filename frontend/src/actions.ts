// Actions that more than one view offers: switching a channel's output
// (asking first when that breaks the loaded setup's power-on order), all
// outputs on (after a question) and off, and the label chooser of a channel.

import type { Call } from './bridge';
import { channelName, channelTitle, channelTitles } from './channels';
import type { Choice, QuestionBase } from './dialogs';
import { type Dispose, Emitter } from './emitter';
import { earlierChannelsOff, labelChoices, wantedOutput } from './front_logic';
import { t } from './i18n';
import { channelState, setupTitle } from './readout';
import type { Store } from './state';

/** The questions the actions ask (the page's question dialog). */
export interface Ask {
  confirm(q: QuestionBase): Promise<boolean>;
  choose<T>(q: QuestionBase & { choices: Choice<T>[] }): Promise<T | undefined>;
}

export interface ActionDeps {
  store: Store;
  call: Call;
  ask: Ask;
  /** Opens a setup file in the setup editor, once the page has one. */
  openSetupEditor?: (file: string) => void;
}

export class OutputActions {
  // Channels whose SetOutput is under way: their buttons wait for it.
  private readonly switching = new Set<number>();
  private readonly changes = new Emitter<{ switching: void }>('output actions');

  constructor(private readonly deps: ActionDeps) {}

  isSwitching(channel: number): boolean {
    return this.switching.has(channel);
  }

  /** Told whenever a channel starts or stops switching. */
  onSwitching(fn: () => void): Dispose {
    return this.changes.on('switching', fn);
  }

  /**
   * A press on a channel's output button: the opposite of the known state (off
   * when not known); switching on out of a setup's power-on order asks first.
   */
  async pressOutput(channel: number): Promise<void> {
    if (this.switching.has(channel)) return;
    const { call } = this.deps;
    const state = this.deps.store.state;
    const st = channelState(state, channel);
    const wanted = wantedOutput(st?.output ?? false, st?.outputKnown ?? false);
    if (wanted) {
      const answer = await this.askPowerOnOrder(channel);
      if (answer === undefined) return;
      if (answer === 'all') {
        await call('AllOutputsOn');
        return;
      }
    }
    this.setSwitching(channel, true);
    try {
      await call('SetOutput', channel, wanted);
    } finally {
      this.setSwitching(channel, false);
    }
  }

  allOff(): void {
    void this.deps.call('AllOutputsOff');
  }

  async allOn(): Promise<void> {
    const ok = await this.deps.ask.confirm({
      text: t('ui.allon.confirm'),
      okCaption: t('ui.allon'),
      okStyle: 'go',
      focusCancel: true,
    });
    if (ok) await this.deps.call('AllOutputsOn');
  }

  /**
   * The label chooser of a channel. While a setup is loaded the labels are
   * the setup's: the chooser offers to open it in the setup editor instead.
   */
  async chooseLabel(channel: number): Promise<void> {
    const { ask, call } = this.deps;
    const device = this.deps.store.state.device;
    const setup = setupTitle(device);
    if (setup) {
      const file = device.setupFile;
      const open = await ask.confirm({ text: t('setup.labeledit', setup), okCaption: t('setup.menu.edit') });
      if (open) this.deps.openSetupEditor?.(file);
      return;
    }
    const present = device.channels.find((c) => c.channel === channel)?.label ?? '';
    const rail = device.railLabels;
    let text = t('labels.choose', channelName(channel, device.channels));
    if (rail.length === 0) text += `\n${t('labels.empty')}`;
    const value = await ask.choose({ text, choices: labelChoices(rail, present, t('labels.none')) });
    if (value === undefined || value === present) return;
    await call('SetChannelLabel', channel, value);
  }

  /**
   * Before switching a channel on: when the loaded setup wants channels on
   * first that are not, asks whether to switch all on in order ('all') or
   * only this one ('one'); undefined when the user cancelled. 'one' too when
   * there is nothing to ask.
   */
  private async askPowerOnOrder(channel: number): Promise<'all' | 'one' | undefined> {
    const state = this.deps.store.state;
    const device = state.device;
    const setup = setupTitle(device);
    const order = device.setupOnOrder;
    if (!setup || order.length === 0) return 'one';
    const knownOn = (ch: number) => {
      const s = channelState(state, ch);
      return !!s && s.outputKnown && s.output;
    };
    const before = earlierChannelsOff(order, channel, knownOn);
    if (before.length === 0) return 'one';
    const title = channelTitle(channel, device.channels);
    return this.deps.ask.choose<'all' | 'one'>({
      text: t('ui.seq.warn', title, setup, channelTitles(before, device.channels)),
      choices: [
        { label: t('ui.seq.all'), value: 'all', framed: true },
        { label: t('ui.seq.one', title), value: 'one', muted: true },
      ],
    });
  }

  private setSwitching(channel: number, on: boolean): void {
    if (on) this.switching.add(channel);
    else this.switching.delete(channel);
    this.changes.emit('switching');
  }
}
