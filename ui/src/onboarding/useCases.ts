export interface UseCase {
  id: string;
  emoji: string;
  label: string;
  description: string;
  recommendedModel: string;
}

export const RECOMMENDED_MODEL_ID = "base.en";

export const USE_CASES: UseCase[] = [
  {
    id: "writing",
    emoji: "\u270D\uFE0F",
    label: "Writing & Notes",
    description: "Blog posts, journals, long-form text",
    recommendedModel: "base.en",
  },
  {
    id: "coding",
    emoji: "\u{1F4BB}",
    label: "Coding",
    description: "Comments, docs, terminal commands",
    recommendedModel: "base.en",
  },
  {
    id: "email",
    emoji: "\u{1F4E7}",
    label: "Email",
    description: "Professional messages and replies",
    recommendedModel: "base.en",
  },
  {
    id: "chat",
    emoji: "\u{1F4AC}",
    label: "Chat",
    description: "Slack, Element, Discord, casual messages",
    recommendedModel: "base.en",
  },
  {
    id: "general",
    emoji: "\u{1F399}\uFE0F",
    label: "General",
    description: "I'll decide later",
    recommendedModel: "base.en",
  },
];
