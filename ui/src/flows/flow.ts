import type { Bridge } from "../bridge";

/** Gives the bridge to the shell; read at each call, as the root component's props say. */
export type Shell = () => Bridge;

/** Takes each new slice of a flow to the root component, which renders it. */
export type Publish<S> = (slice: S) => void;

/**
 * One flow's slice of the interface state and the actions that change it. The slice is replaced
 * synchronously, so async actions never read a stale render; every new slice goes to `publish`,
 * which hands it to the root component to render.
 */
export abstract class Flow<S extends object> {
  private slice: S;

  constructor(
    initial: S,
    private readonly publish: Publish<S>,
    private readonly shell: Shell,
  ) {
    this.slice = initial;
  }

  /** The latest slice. */
  get cur(): S {
    return this.slice;
  }

  protected get bridge(): Bridge {
    return this.shell();
  }

  protected set(patch: Partial<S>): void {
    this.slice = { ...this.slice, ...patch };
    this.publish(this.slice);
  }
}

export const PDF_FILTER = [{ name: "PDF", extensions: ["pdf"] }];
