import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

interface OpenErrorProps {
  text: string;
  fileName: string | null;
  onDismiss: () => void;
}

export function OpenErrorBox({ text, fileName, onDismiss }: OpenErrorProps) {
  return (
    <div class="open-error" role="alert">
      <button type="button" class="dismiss" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
        ×
      </button>
      <h2>Couldn't open file</h2>
      {fileName !== null && (
        <p class="open-error-file">
          <code>{fileName}</code>
        </p>
      )}
      <p class="open-error-text">{text}</p>
    </div>
  );
}

function Backdrop({ label, onCancel, children }: { label: string; onCancel: () => void; children: ComponentChildren }) {
  // Focus starts inside the dialog so that Escape reaches the backdrop; a field inside may take it over.
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!dialog.current?.contains(document.activeElement)) dialog.current?.focus();
  }, []);
  return (
    <div
      class="backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onCancel();
        }
      }}
    >
      <div class="dialog" role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} ref={dialog}>
        {children}
      </div>
    </div>
  );
}

interface FlattenProps {
  remember: boolean;
  onRemember: (on: boolean) => void;
  onConfirm: () => void;
  onCancel: () => void;
}

export function FlattenDialog({ remember, onRemember, onConfirm, onCancel }: FlattenProps) {
  const heading = "This PDF is a fillable form.";
  return (
    <Backdrop label={heading} onCancel={onCancel}>
      <h2>{heading}</h2>
      <p>
        To redact it safely we need to convert the form fields into regular text. If you've entered anything, you'll
        still be able to redact those values. The saved file won't be editable as a form anymore.
      </p>
      <p>Continue?</p>
      <label class="remember">
        <input type="checkbox" checked={remember} onChange={(e) => onRemember(e.currentTarget.checked)} />
        Don't ask again — automatically flatten future filled forms.
      </label>
      <div class="dialog-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="primary" onClick={onConfirm}>
          Flatten and continue
        </button>
      </div>
    </Backdrop>
  );
}

export const SIGNATURE_PHRASE = "invalidate signature";

interface SignedProps {
  phrase: string;
  onPhrase: (text: string) => void;
  onConfirm: () => void;
  onCancel: () => void;
}

export function SignedDialog({ phrase, onPhrase, onConfirm, onCancel }: SignedProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const heading = "⚠ This PDF has a digital signature.";
  return (
    <Backdrop label={heading} onCancel={onCancel}>
      <h2>{heading}</h2>
      <p>
        Flattening to redact will <b>invalidate the signature</b>. The saved file will look the same but won't be a
        valid signed copy of the original anymore.
      </p>
      <p>
        If you're planning to upload the redacted version to an LLM, this is fine — the LLM doesn't care about the
        signature. If you need the signed copy for a legal or business purpose, stop and keep the original instead.
      </p>
      <p>
        Type <b>invalidate signature</b> below to proceed.
      </p>
      <input
        ref={input}
        type="text"
        class="phrase"
        placeholder="type the phrase here"
        autoComplete="off"
        spellcheck={false}
        value={phrase}
        onInput={(e) => onPhrase(e.currentTarget.value)}
      />
      <div class="dialog-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          class="primary"
          disabled={phrase.trim().toLowerCase() !== SIGNATURE_PHRASE}
          onClick={onConfirm}
        >
          Invalidate signature & continue
        </button>
      </div>
    </Backdrop>
  );
}
